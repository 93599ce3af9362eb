#pragma once

#include "pages/router/page_route.h"

#include <QObject>
#include <QVariantList>
#include <memory>
#include <vector>

namespace pelora {

class Router;
struct Route;

// One side-menu entry: its label, its icon (an asset name), its path under "/tab"
// and the module that serves it.
struct MenuRouteItem {
    QString title;
    QString icon;
    QString path;
    const Module* module = nullptr;
};

// The one table of side-menu entries. The side menu, the main view's module
// imports and the "/tab" child routes are all derived from it, in table order.
class MenuRoute : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList sideMenuList READ sideMenuList CONSTANT)

public:
    // Built on first use, never changed afterwards.
    static MenuRoute& menu();

    const std::vector<MenuRouteItem>& items() const { return _items; }

    // One {title, icon} entry per item.
    QVariantList sideMenuList() const;
    std::vector<const Module*> moduleList() const;
    // One module route per item: "/tab" + path + each page path of its module.
    std::vector<PageRoute> routes() const;

    // The location the side menu leads to for an entry: "/tab" + path + "/".
    Q_INVOKABLE QString locationAt(int index) const;

private:
    MenuRoute();

    std::vector<std::unique_ptr<Module>> _modules;
    std::vector<MenuRouteItem> _items;
};

} // namespace pelora
