/*
 * Copies the page list from a temporary IndexModule once, on first use, and answers lookups from
 * that copy. The table is never deleted, so it stays usable during static destruction.
 */
#include "pages/router/route_table.h"

#include "pages/index/index_module.h"

namespace pelora {

RouteTable::RouteTable() : _pages(IndexModule().routes()) {}

RouteTable& RouteTable::instance() {
    static RouteTable* table = new RouteTable;
    return *table;
}

std::vector<Route> RouteTable::routes() const {
    std::vector<Route> routes;
    for (const PageRoute& page : _pages)
        routes.push_back({page.path, page.guarded});
    return routes;
}

QUrl RouteTable::pageFor(const QString& location) const {
    for (const PageRoute& page : _pages) {
        if (page.path == location)
            return page.page;
    }
    return {};
}

} // namespace pelora
