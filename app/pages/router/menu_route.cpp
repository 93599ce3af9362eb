#include "pages/router/menu_route.h"

#include "module_object.h"

#include <QVariantMap>
#include <algorithm>
#include <iterator>

namespace pelora {

namespace {
const QString tabRoot = QStringLiteral("/tab");
}

MenuRoute::MenuRoute(const std::vector<const Module*>& modules) {
    struct Entry {
        const char* title;
        const char* icon;
        const char* path;
    };
    static const Entry entries[] = {
        {"首页", "home_outlined", "/home"},
        {"节点", "cloud_outlined", "/proxys"},
        {"连接", "swap_vert", "/connections"},
        {"日志", "article_outlined", "/logs"},
        {"用户中心", "supervised_user_circle", "/user"},
        {"设置", "settings_outlined", "/settings"},
    };
    if (modules.size() != std::size(entries))
        qFatal("the menu needs one module per entry");
    for (std::size_t i = 0; i < modules.size(); ++i)
        _items.push_back({QString::fromUtf8(entries[i].title), QString::fromLatin1(entries[i].icon),
                          QString::fromLatin1(entries[i].path), modules[i]});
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

std::vector<Route> MenuRoute::routes() const {
    std::vector<Route> routes;
    for (std::size_t i = 0; i < _items.size(); ++i) {
        const MenuRouteItem& item = _items[i];
        for (const PageRoute& page : item.module->routes())
            routes.push_back(
                {tabRoot + item.path + page.path, page.guarded, page.page, tabRoot, {}, int(i)});
    }
    return routes;
}

QString MenuRoute::locationAt(int index) const {
    if (index < 0 || index >= int(_items.size()))
        return {};
    return tabRoot + _items[std::size_t(index)].path + u'/';
}

QString MenuRoute::locationOf(const Module& module) const {
    const auto served = std::find_if(_items.begin(), _items.end(), [&](const MenuRouteItem& item) {
        return item.module == &module;
    });
    return served == _items.end() ? QString() : locationAt(int(served - _items.begin()));
}

MenuRoute* MenuRoute::create(QQmlEngine* engine, QJSEngine*) {
    return moduleObject(engine, &AppModule::menu);
}

} // namespace pelora
