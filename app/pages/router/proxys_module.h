/*
 * Serves the proxies page at "/" with the account guard switched on.
 */
#pragma once

#include "pages/router/page_route.h"

namespace pelora {

class ProxysModule : public Module {
public:
    std::vector<PageRoute> routes() const override {
        return {{QStringLiteral("/"), pageUrl("pages/proxys/ProxysPage.qml"), true}};
    }
};

} // namespace pelora
