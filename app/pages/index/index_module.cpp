/*
 * Builds the program's route table and the services behind the main screens. The long-lived
 * services are made by their getters on the first call and kept, so later calls return the same
 * object, while a traffic rate is made anew for each drawer. locations() turns this module's own
 * pages into routes, adds how they nest, and appends the menu's routes after them.
 */
#include "pages/index/index_module.h"

#include "app_module.h"
#include "module_object.h"
#include "pages/home/home_module.h"
#include "pages/router/menu_route.h"
#include "pages/user/user_module.h"

namespace pelora {

IndexModule::IndexModule(AppModule& app) : _app(app) {}

IndexModule::~IndexModule() {
    // The member is tested directly, since going through trayController() would create a tray just
    // to dispose of it.
    if (_trayController)
        _trayController->dispose();
}

std::vector<PageRoute> IndexModule::routes() const {
    return {
        {IndexLocations::start, pageUrl("pages/index/InitPage.qml"), false},
        {IndexLocations::error, pageUrl("pages/index/ErrorView.qml"), false},
        {IndexLocations::mainView, pageUrl("pages/index/IndexDesktopPage.qml"), false},
    };
}

std::vector<Route> IndexModule::locations() const {
    std::vector<Route> locations;
    for (const PageRoute& page : routes()) {
        // Route takes the guard flag before the page, the reverse of the order used for PageRoute
        // in routes().
        Route route{page.location, page.guarded, page.page};
        if (page.location == IndexLocations::error)
            route.parent = IndexLocations::start;
        // The child's location is a full path, built as "/tab" + "/home" + "/", which gives
        // "/tab/home/".
        if (page.location == IndexLocations::mainView)
            route.defaultChild = HomeLocations::home;
        locations.push_back(std::move(route));
    }
    for (Route& route : _app.menu().routes())
        locations.push_back(std::move(route));
    return locations;
}

std::vector<const Module*> IndexModule::imports() const {
    return _app.menu().moduleList();
}

StartChecks* IndexModule::startChecks() {
    if (!_startChecks)
        _startChecks = std::make_unique<StartChecks>(
            _app.appConfig(), _app.coreConfig(), _app.request(), _app.logsSubscription(),
            _app.mmdbDownload(), _app.router(), _app.notices());
    return _startChecks.get();
}

TrayController& IndexModule::trayController() {
    if (!_trayController)
        _trayController = std::make_unique<TrayController>(_app.appConfig(), _app.coreConfig());
    return *_trayController;
}

LinkImport* IndexModule::linkImport() {
    // The user centre, where the imported profile is listed.
    if (!_linkImport)
        _linkImport = std::make_unique<LinkImport>(_app.request(), _app.appConfig(), _app.notices(),
                                                   _app.router(), UserLocations::centre);
    return _linkImport.get();
}

ProfileRefresh& IndexModule::profileRefresh() {
    if (!_profileRefresh)
        _profileRefresh =
            std::make_unique<ProfileRefresh>(_app.request(), _app.appConfig(), _app.notices());
    return *_profileRefresh;
}

// Not kept in a member like the services above: every call makes another object and hands it to
// the given drawer.
TrafficRate* IndexModule::trafficRate(QObject* drawer) {
    return adoptByPage(new TrafficRate(_app.request()), drawer, "trafficRate");
}

IndexModule* IndexModule::create(QQmlEngine* engine, QJSEngine*) {
    return moduleObject(engine, &AppModule::indexModule);
}

} // namespace pelora
