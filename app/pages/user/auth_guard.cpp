#include "pages/user/auth_guard.h"

#include "pages/user/detach_task.h"
#include "pages/user/user_info.h"
#include "platform/notices.h"

namespace pelora {

QCoro::Task<bool> AuthGuard::canActivate(QString location) const {
    if (location == u"/tab/user/login" || location == u"/tab/user/reg")
        co_return true;
    if (UserInfo::status != UserStatus::logined) {
        detach(Router::instance().replace(QStringLiteral("/tab/user/login")));
        co_return true;
    }
    if (location == u"/tab/user/")
        co_return true;
    if (UserInfo::isExpire()) {
        Notices::instance().show(QStringLiteral("账号已过期,请购买套餐。"));
        detach(Router::instance().replace(QStringLiteral("/tab/user")));
    }
    co_return true;
}

Router::Guard authGuard() {
    return [guard = AuthGuard()](QString location) {
        return guard.canActivate(std::move(location));
    };
}

} // namespace pelora
