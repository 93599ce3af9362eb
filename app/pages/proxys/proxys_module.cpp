/*
 * Hands QML the shared store and builds controllers wired to the AppModule's request and configs.
 */
#include "pages/proxys/proxys_module.h"

#include "app_module.h"
#include "module_object.h"

namespace pelora {

ProxysModule::ProxysModule(AppModule& app) : _app(app) {
    // The store is a plain member, so the engine must never delete it.
    keepCppOwnership(&_model);
}

ProxysController* ProxysModule::proxysController(QObject* page) {
    return adoptByPage(
        new ProxysController(_app.request(), _app.appConfig(), _app.coreConfig(), _model), page,
        "proxysController");
}

ProxysModule* ProxysModule::create(QQmlEngine* engine, QJSEngine*) {
    return moduleObject(engine, &AppModule::proxysModule);
}

} // namespace pelora
