#include "pages/proxys/proxys_module.h"

#include "app_module.h"

namespace pelora {

ProxysModule::ProxysModule(AppModule& app) : _app(app) {
    keepCppOwnership(&_model);
}

std::unique_ptr<ProxysController> ProxysModule::proxysController() {
    return std::make_unique<ProxysController>(_app.request(), _app.appConfig(), _app.coreConfig(),
                                              _model);
}

} // namespace pelora
