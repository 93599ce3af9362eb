/*
 * Restores a saved session in steps that each end the restore with false when they fail: find the
 * saved data, log in by its token, read the user data, then make sure a profile is there. The
 * results go into the shared UserInfo, whose status becomes logined only after the user data was
 * read. The work is done in static coroutines that own a copy of the UserController, so a running
 * task does not depend on the Auth object.
 */
#include "pages/user/auth.h"

#include "pages/user/saved_session.h"
#include "pages/user/user_info.h"
#include "source/account_client.h"
#include "utils/detached_task.h"

#include <QDir>
#include <nlohmann/json.hpp>

namespace pelora {

Auth::Auth(UserController user) : _user(std::move(user)) {}

QCoro::Task<bool> Auth::checkUser() {
    return checkUserWith(_user);
}

QCoro::Task<bool> Auth::autoLogin() {
    return autoLoginWith(_user);
}

QCoro::Task<bool> Auth::checkUserWith(UserController user) {
    // Not awaited: the restore goes on while the status is being read.
    startDetached(UserInfo::getStatus(), QStringLiteral("reading the session status"));
    const bool restored = co_await autoLoginWith(user);
    if (!restored)
        co_return false;
    const bool profilePresent = co_await _checkSublink(user);
    co_return profilePresent;
}

QCoro::Task<bool> Auth::autoLoginWith(UserController user) {
    if (!SavedSession::exists())
        co_return false;
    const nlohmann::json saved = SavedSession::read();
    const QString token = SavedSession::tokenOf(saved);
    if (token.isEmpty())
        co_return false;
    const qint64 uid = co_await user.loginByToken(token);
    if (uid <= 0)
        co_return false;
    UserInfo::token = token;
    UserInfo::uid = uid;
    const bool userDataRead = co_await user.getUserInfo();
    if (!userDataRead)
        co_return false;
    // A missing or null link leaves UserInfo::sublink as it is; if that is empty, _checkSublink
    // asks the service for one.
    if (const auto sublink = saved.find("sublink"); sublink != saved.end() && !sublink->is_null())
        UserInfo::sublink = jsonText(*sublink);
    UserInfo::status = UserStatus::logined;
    co_return true;
}

QCoro::Task<bool> Auth::_checkSublink(UserController user) {
    if (QDir(UserInfo::profilesDir()).exists())
        co_return true;
    if (UserInfo::sublink.isEmpty()) {
        const QString fetched = co_await user.getSubLink();
        if (fetched.isEmpty())
            co_return false;
    }
    co_await user.downSubLink();
    co_return true;
}

} // namespace pelora
