#pragma once

#include "pages/router/page_route.h"
#include "router.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <vector>

class QJSEngine;
class QQmlEngine;

namespace pelora {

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
// Built once by the root module and never changed afterwards.
class MenuRoute : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QVariantList sideMenuList READ sideMenuList CONSTANT)

public:
    // For QML: the one of the AppModule attached to the engine, which keeps owning it.
    static MenuRoute* create(QQmlEngine* engine, QJSEngine*);

    // The modules of the entries home, proxies, connections, logs, user centre and
    // settings, in that order.
    explicit MenuRoute(const std::vector<const Module*>& modules);

    const std::vector<MenuRouteItem>& items() const { return _items; }

    // One {title, icon} entry per item.
    QVariantList sideMenuList() const;
    std::vector<const Module*> moduleList() const;
    // One module route per item: "/tab" + path + each page path of its module,
    // shown in the main view's outlet.
    std::vector<Route> routes() const;

    // The location the side menu leads to for an entry: "/tab" + path + "/".
    Q_INVOKABLE QString locationAt(int index) const;
    // The same for the entry `module` serves; empty when none does.
    QString locationOf(const Module& module) const;

private:
    std::vector<MenuRouteItem> _items;
};

} // namespace pelora
