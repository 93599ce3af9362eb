#pragma once

#include "pages/router/page_route.h"

namespace pelora {

// Reachable without a session.
class SettingsModule : public Module {
public:
    std::vector<PageRoute> routes() const override {
        return {{QStringLiteral("/"), pageUrl("pages/settings/SettingsPage.qml"), false}};
    }
};

} // namespace pelora
