#pragma once

#include "pages/index/index_locations.h"
#include "pages/logs/logs_controller.h"
#include "pages/router/page_route.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace pelora {

class AppModule;

// Where the log screen is shown; the module's page table is built from it.
struct LogsLocations {
    static inline const QString logs = IndexLocations::inMainView(u"/logs", u"/");
};

// The core's log; each page gets a controller of its own.
class LogsModule : public QObject, public Module {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    // For QML: the one of the AppModule attached to the engine, which keeps owning it.
    static LogsModule* create(QQmlEngine* engine, QJSEngine*);

    explicit LogsModule(AppModule& app) : _app(app) {}

    std::vector<PageRoute> routes() const override {
        return {{LogsLocations::logs, pageUrl("pages/logs/LogsPage.qml"), false}};
    }

    Q_INVOKABLE pelora::LogsController* logsController(QObject* page);

private:
    AppModule& _app;
};

} // namespace pelora
