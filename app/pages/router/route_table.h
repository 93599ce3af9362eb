#pragma once

#include "pages/router/page_route.h"
#include "router.h"

#include <QObject>
#include <QUrl>
#include <vector>

namespace pelora {

// Every location of the program with its page, flattened from the module tree
// (the root module routes "/" to IndexModule).
class RouteTable : public QObject {
    Q_OBJECT

public:
    static RouteTable& instance();

    const std::vector<PageRoute>& pages() const { return _pages; }
    // The table in the router's terms.
    std::vector<Route> routes() const;

    // The page shown at a location the router has resolved; empty when none.
    Q_INVOKABLE QUrl pageFor(const QString& location) const;

private:
    RouteTable();

    std::vector<PageRoute> _pages;
};

} // namespace pelora
