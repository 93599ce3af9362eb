#pragma once

#include "pages/router/page_route.h"

namespace pelora {

class HomeModule : public Module {
public:
    std::vector<PageRoute> routes() const override {
        return {{QStringLiteral("/"), pageUrl("pages/home/HomePage.qml"), true}};
    }
};

} // namespace pelora
