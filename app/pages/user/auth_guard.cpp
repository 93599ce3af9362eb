/*
 * Decides on each location in a fixed order: account screens first, then the session, then the
 * expiry. Replacements are started detached, so the guard answers without waiting for them.
 */
#include "pages/user/auth_guard.h"

#include "pages/user/user_info.h"
#include "pages/user/user_module.h"
#include "platform/notices.h"
#include "utils/detached_task.h"

namespace pelora {

QCoro::Task<bool> AuthGuard::canActivate(QString location) const {
    // Admitted before the session check; otherwise asking about the login screen without a session
    // would start yet another replacement by it.
    if (location == UserLocations::login || location == UserLocations::reg)
        co_return true;
    if (UserInfo::status != UserStatus::logined) {
        startDetached(_router.replace(UserLocations::login),
                      QStringLiteral("showing the login screen"));
        co_return true;
    }
    // An expired account must still reach the cashier, or it could never renew.
    if (location == UserLocations::centre || location == UserLocations::cashier)
        co_return true;
    if (UserInfo::isExpire()) {
        _notices.show(QStringLiteral("账号已过期,请购买套餐。"));
        startDetached(_router.replace(UserLocations::centre),
                      QStringLiteral("showing the user centre"));
    }
    co_return true;
}

Router::Guard authGuard(Router& router, Notices& notices) {
    // The guard is stored in the function by value but holds references, so router and notices
    // must outlive it.
    return [guard = AuthGuard(router, notices)](QString location) {
        return guard.canActivate(std::move(location));
    };
}

} // namespace pelora
