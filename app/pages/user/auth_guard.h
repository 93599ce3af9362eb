#pragma once

#include "router.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace pelora {

// The guard of the routes that need an account. It never refuses: it admits the
// requested page and starts a replacement by the login screen (no session) or by
// the user centre (expired account), which then takes the page's place.
class AuthGuard {
public:
    QCoro::Task<bool> canActivate(QString location) const;
};

// The guard in the form the router installs: Router::instance().setGuard(authGuard()).
Router::Guard authGuard();

} // namespace pelora
