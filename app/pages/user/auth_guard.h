#pragma once

#include "router.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace pelora {

class Notices;

// The guard of the routes that need an account. It never refuses: it admits the
// requested page and starts a replacement by the login screen (no session) or by
// the user centre (expired account), which then takes the page's place.
class AuthGuard {
public:
    AuthGuard(Router& router, Notices& notices) : _router(router), _notices(notices) {}

    QCoro::Task<bool> canActivate(QString location) const;

private:
    Router& _router;
    Notices& _notices;
};

// The guard in the form the router installs: router.setGuard(authGuard(router, notices)).
Router::Guard authGuard(Router& router, Notices& notices);

} // namespace pelora
