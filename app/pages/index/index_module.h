#pragma once

#include "component/traffic_rate.h"
#include "pages/index/index_locations.h"
#include "pages/index/link_import.h"
#include "pages/index/start_checks.h"
#include "pages/index/tray_controller.h"
#include "pages/profiles/profile_refresh.h"
#include "pages/router/page_route.h"
#include "router.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <memory>

class QJSEngine;
class QQmlEngine;

namespace pelora {

class AppModule;

// The main module under "/": the initialization screen with its error view as a
// child, and the main view "/tab" whose children are the menu modules.
class IndexModule : public QObject, public Module {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(pelora::LinkImport* linkImport READ linkImport CONSTANT)
    Q_PROPERTY(pelora::StartChecks* startChecks READ startChecks CONSTANT)
    // The pages that hold an outlet, for QML to find what their outlet shows.
    Q_PROPERTY(QString startLocation READ startLocation CONSTANT)
    Q_PROPERTY(QString mainViewLocation READ mainViewLocation CONSTANT)

public:
    // For QML: the one of the AppModule attached to the engine, which keeps owning it.
    static IndexModule* create(QQmlEngine* engine, QJSEngine*);

    explicit IndexModule(AppModule& app);
    ~IndexModule() override;

    std::vector<PageRoute> routes() const override;
    // Every location of the program: these pages, "/error" in the outlet of "/",
    // "/tab" going on to the home screen, and the menu modules' pages in the
    // outlet of "/tab".
    std::vector<Route> locations() const;
    // The menu modules, the same objects as the menu table's.
    std::vector<const Module*> imports() const;

    QString startLocation() const { return IndexLocations::start; }
    QString mainViewLocation() const { return IndexLocations::mainView; }

    // The drawer's traffic rate, subscribed until the drawer goes away.
    Q_INVOKABLE pelora::TrafficRate* trafficRate(QObject* drawer);

    // The main view's tray, one for the module's life, made on first use.
    TrayController& trayController();
    // Subscription links, one importer for the module's life, made on first use.
    LinkImport* linkImport();
    // The start checks, one set for the module's life, made on first use.
    StartChecks* startChecks();
    // The selected subscription's periodic download, made on first use.
    ProfileRefresh& profileRefresh();

private:
    AppModule& _app;
    std::unique_ptr<TrayController> _trayController;
    std::unique_ptr<LinkImport> _linkImport;
    std::unique_ptr<StartChecks> _startChecks;
    std::unique_ptr<ProfileRefresh> _profileRefresh;
};

} // namespace pelora
