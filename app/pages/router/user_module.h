#pragma once

#include "pages/router/page_route.h"

namespace pelora {

// The account pages; login and registration stay open without a session.
class UserModule : public Module {
public:
    std::vector<PageRoute> routes() const override {
        return {
            {QStringLiteral("/"), pageUrl("pages/user/UserPage.qml"), true},
            {QStringLiteral("/login"), pageUrl("pages/user/LoginPage.qml"), false},
            {QStringLiteral("/reg"), pageUrl("pages/user/RegPage.qml"), false},
            {QStringLiteral("/cashier"), pageUrl("pages/user/CashierPage.qml"), true},
        };
    }
};

} // namespace pelora
