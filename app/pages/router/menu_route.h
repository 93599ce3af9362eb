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

// One side-menu entry: its label, its icon (an asset name), the location it
// leads to and the module that serves that location.
struct MenuRouteItem {
    QString title;
    QString icon;
    QString location;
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

    // Each entry's module is the one among `modules` that serves the entry's
    // location; aborts when none does.
    explicit MenuRoute(const std::vector<const Module*>& modules);

    const std::vector<MenuRouteItem>& items() const { return _items; }

    // One {title, icon, location} entry per item.
    QVariantList sideMenuList() const;
    std::vector<const Module*> moduleList() const;
    // Every page of every item's module, shown in the main view's outlet and
    // belonging to the item's entry.
    std::vector<Route> routes() const;

private:
    std::vector<MenuRouteItem> _items;
};

} // namespace pelora
