#include "pages/index/index_module.h"

#include "pages/router/menu_route.h"

namespace pelora {

std::vector<PageRoute> IndexModule::routes() const {
    std::vector<PageRoute> routes{
        {QStringLiteral("/"), pageUrl("pages/index/InitPage.qml"), false},
        {QStringLiteral("/error"), pageUrl("pages/index/ErrorView.qml"), false},
        {QStringLiteral("/tab"), pageUrl("pages/index/IndexDesktopPage.qml"), false},
    };
    for (PageRoute& route : MenuRoute::menu().routes())
        routes.push_back(std::move(route));
    return routes;
}

std::vector<const Module*> IndexModule::imports() const {
    return MenuRoute::menu().moduleList();
}

} // namespace pelora
