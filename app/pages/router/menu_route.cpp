#include "pages/router/menu_route.h"

#include "pages/home/home_module.h"
#include "pages/router/proxys_module.h"
#include "pages/router/user_module.h"
#include "pages/settings/settings_module.h"

#include <QVariantMap>

namespace pelora {

namespace {
const QString tabRoot = QStringLiteral("/tab");
}

MenuRoute::MenuRoute() {
    struct Entry {
        const char* title;
        const char* icon;
        const char* path;
        std::unique_ptr<Module> module;
    };
    Entry entries[] = {
        {"首页", "home_outlined", "/home", std::make_unique<HomeModule>()},
        {"节点", "cloud_outlined", "/proxys", std::make_unique<ProxysModule>()},
        {"用户中心", "supervised_user_circle", "/user", std::make_unique<UserModule>()},
        {"设置", "settings_outlined", "/settings", std::make_unique<SettingsModule>()},
    };
    for (Entry& entry : entries) {
        _items.push_back({QString::fromUtf8(entry.title), QString::fromLatin1(entry.icon),
                          QString::fromLatin1(entry.path), entry.module.get()});
        _modules.push_back(std::move(entry.module));
    }
}

MenuRoute& MenuRoute::menu() {
    static MenuRoute* instance = new MenuRoute;
    return *instance;
}

QVariantList MenuRoute::sideMenuList() const {
    QVariantList list;
    for (const MenuRouteItem& item : _items)
        list << QVariantMap{{QStringLiteral("title"), item.title},
                            {QStringLiteral("icon"), item.icon}};
    return list;
}

std::vector<const Module*> MenuRoute::moduleList() const {
    std::vector<const Module*> modules;
    for (const MenuRouteItem& item : _items)
        modules.push_back(item.module);
    return modules;
}

std::vector<PageRoute> MenuRoute::routes() const {
    std::vector<PageRoute> routes;
    for (const MenuRouteItem& item : _items) {
        for (PageRoute route : item.module->routes()) {
            route.path = tabRoot + item.path + route.path;
            routes.push_back(std::move(route));
        }
    }
    return routes;
}

QString MenuRoute::locationAt(int index) const {
    if (index < 0 || index >= int(_items.size()))
        return {};
    return tabRoot + _items[std::size_t(index)].path + u'/';
}

} // namespace pelora
