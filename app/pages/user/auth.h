#pragma once

#include "pages/user/user_controller.h"

#include <QCoro/QCoroTask>

namespace pelora {

// Restores the saved session when the login screen opens and makes sure the
// account's profile is there. Each login screen makes its own.
class Auth {
public:
    explicit Auth(UserController user);

    // True when the saved session was restored and the profile is present or its
    // download has started. Throws, with no notice, when user.dat cannot be read
    // or decoded or its "token" is not text.
    QCoro::Task<bool> checkUser();
    // True when the saved session was restored; throws like checkUser.
    QCoro::Task<bool> autoLogin();

private:
    static QCoro::Task<bool> checkUserWith(UserController user);
    static QCoro::Task<bool> autoLoginWith(UserController user);
    // True when the profiles directory exists or the profile download was started.
    static QCoro::Task<bool> _checkSublink(UserController user);

    UserController _user;
};

} // namespace pelora
