#pragma once

#include "pages/home/home_controller.h"
#include "pages/index/index_locations.h"
#include "pages/router/page_route.h"

#include <QObject>

namespace pelora {

class AppModule;

// Where the home screen is shown; the module's page table is built from it.
struct HomeLocations {
    static inline const QString home = IndexLocations::inMainView(u"/home", u"/");
};

// The home screen, guarded; each page gets a controller of its own.
class HomeModule : public QObject, public Module {
    Q_OBJECT

public:
    explicit HomeModule(AppModule& app) : _app(app) {}

    std::vector<PageRoute> routes() const override {
        return {{HomeLocations::home, pageUrl("pages/home/HomePage.qml"), true}};
    }

    Q_INVOKABLE pelora::HomeController* homeController(QObject* page);

private:
    AppModule& _app;
};

} // namespace pelora
