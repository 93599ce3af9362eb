/*
 * Builds the side menu from one fixed table and derives the other navigation lists from it. The
 * constructor pairs each entry with the module that serves its location; the accessors then walk
 * those items in table order. The module pointers are borrowed, so the modules must outlive this
 * object.
 */
#include "pages/router/menu_route.h"

#include "module_object.h"
#include "pages/connections/connections_module.h"
#include "pages/home/home_module.h"
#include "pages/index/index_locations.h"
#include "pages/logs/logs_module.h"
#include "pages/proxys/proxys_module.h"
#include "pages/settings/settings_module.h"
#include "pages/user/user_module.h"

#include <QVariantMap>
#include <algorithm>

namespace pelora {

namespace {

// Needs an exact match with one of the module's page locations; a mere prefix does not count.
bool serves(const Module& module, const QString& location) {
    const std::vector<PageRoute> pages = module.routes();
    return std::any_of(pages.begin(), pages.end(),
                       [&](const PageRoute& page) { return page.location == location; });
}

} // namespace

MenuRoute::MenuRoute(const std::vector<const Module*>& modules) {
    struct Entry {
        const char* title;
        const char* icon;
        const QString& location;
    };
    const Entry entries[] = {
        {"首页", "home_outlined", HomeLocations::home},
        {"节点", "cloud_outlined", ProxysLocations::proxys},
        {"连接", "swap_vert", ConnectionsLocations::connections},
        {"日志", "article_outlined", LogsLocations::logs},
        {"用户中心", "supervised_user_circle", UserLocations::centre},
        {"设置", "settings_outlined", SettingsLocations::settings},
    };
    for (const Entry& entry : entries) {
        const auto server = std::find_if(modules.begin(), modules.end(), [&](const Module* module) {
            return serves(*module, entry.location);
        });
        // qFatal ends the program, so the end iterator is never dereferenced below. A new table
        // entry therefore needs a module in the constructor's list whose routes include its
        // location.
        if (server == modules.end())
            qFatal("no menu module serves %s", qPrintable(entry.location));
        // The titles hold non-ASCII text and need UTF-8 decoding, while the icon names are plain
        // ASCII.
        _items.push_back({QString::fromUtf8(entry.title), QString::fromLatin1(entry.icon),
                          entry.location, *server});
    }
}

QVariantList MenuRoute::sideMenuList() const {
    QVariantList list;
    for (const MenuRouteItem& item : _items)
        list << QVariantMap{{QStringLiteral("title"), item.title},
                            {QStringLiteral("icon"), item.icon},
                            {QStringLiteral("location"), item.location}};
    return list;
}

// Gives one module per entry, so a module serving two entries would appear twice.
std::vector<const Module*> MenuRoute::moduleList() const {
    std::vector<const Module*> modules;
    for (const MenuRouteItem& item : _items)
        modules.push_back(item.module);
    return modules;
}

std::vector<Route> MenuRoute::routes() const {
    std::vector<Route> routes;
    for (const MenuRouteItem& item : _items) {
        for (const PageRoute& page : item.module->routes()) {
            Route route{page.location, page.guarded, page.page, IndexLocations::mainView};
            // Pages beyond the entry's own location get that location too: a module with two pages
            // yields two routes with the same menuEntry.
            route.menuEntry = item.location;
            routes.push_back(std::move(route));
        }
    }
    return routes;
}

MenuRoute* MenuRoute::create(QQmlEngine* engine, QJSEngine*) {
    return moduleObject(engine, &AppModule::menu);
}

} // namespace pelora
