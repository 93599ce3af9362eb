#pragma once

#include "pages/index/index_locations.h"
#include "pages/proxys/proxys_controller.h"
#include "pages/proxys/proxys_model.h"
#include "pages/router/page_route.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace pelora {

class AppModule;

// Where the proxies screen is shown; the module's page table is built from it.
struct ProxysLocations {
    static inline const QString proxys = IndexLocations::inMainView(u"/proxys", u"/");
};

// The proxies screen, guarded. One ProxysModel for the module's life; a new
// ProxysController per page, all working on that model.
class ProxysModule : public QObject, public Module {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(pelora::ProxysModel* model READ model CONSTANT)

public:
    // For QML: the one of the AppModule attached to the engine, which keeps owning it.
    static ProxysModule* create(QQmlEngine* engine, QJSEngine*);

    explicit ProxysModule(AppModule& app);

    std::vector<PageRoute> routes() const override {
        return {{ProxysLocations::proxys, pageUrl("pages/proxys/ProxysPage.qml"), true}};
    }

    ProxysModel* model() { return &_model; }
    Q_INVOKABLE pelora::ProxysController* proxysController(QObject* page);

private:
    AppModule& _app;
    ProxysModel _model;
};

} // namespace pelora
