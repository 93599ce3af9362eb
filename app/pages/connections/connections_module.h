#pragma once

#include "pages/connections/connections_controller.h"
#include "pages/index/index_locations.h"
#include "pages/router/page_route.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace pelora {

class AppModule;

// Where the connections screen is shown; the module's page table is built from it.
struct ConnectionsLocations {
    static inline const QString connections = IndexLocations::inMainView(u"/connections", u"/");
};

// The live connections of the core; each page gets a controller of its own.
class ConnectionsModule : public QObject, public Module {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    // For QML: the one of the AppModule attached to the engine, which keeps owning it.
    static ConnectionsModule* create(QQmlEngine* engine, QJSEngine*);

    explicit ConnectionsModule(AppModule& app) : _app(app) {}

    std::vector<PageRoute> routes() const override {
        return {{ConnectionsLocations::connections,
                 pageUrl("pages/connections/ConnectionsPage.qml"), false}};
    }

    Q_INVOKABLE pelora::ConnectionsController* connectionsController(QObject* page);

private:
    AppModule& _app;
};

} // namespace pelora
