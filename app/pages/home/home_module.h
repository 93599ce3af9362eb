#pragma once

#include "pages/home/home_controller.h"
#include "pages/index/index_locations.h"
#include "pages/router/page_route.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace pelora {

class AppModule;

// Where the home screen is shown; the module's page table is built from it.
struct HomeLocations {
    static inline const QString home = IndexLocations::inMainView(u"/home", u"/");
};

// The home screen, guarded; each page gets a controller of its own.
class HomeModule : public QObject, public Module {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    // For QML: the one of the AppModule attached to the engine, which keeps owning it.
    static HomeModule* create(QQmlEngine* engine, QJSEngine*);

    explicit HomeModule(AppModule& app) : _app(app) {}

    std::vector<PageRoute> routes() const override {
        return {{HomeLocations::home, pageUrl("pages/home/HomePage.qml"), true}};
    }

    Q_INVOKABLE pelora::HomeController* homeController(QObject* page);

private:
    AppModule& _app;
};

} // namespace pelora
