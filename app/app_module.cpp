/*
 * Builds the program's object graph and hands it out by reference. The constructor makes the
 * notices, router, system proxy service and feature modules at once, then gives the router its
 * routes and guard. The stores wait for their first accessor call and fetch what they need through
 * the other accessors, so asking for one creates its whole chain. QML code finds the module
 * through a property that attachTo sets on the engine.
 */
#include "app_module.h"

#include "pages/connections/connections_module.h"
#include "pages/home/home_module.h"
#include "pages/index/index_module.h"
#include "pages/logs/logs_module.h"
#include "pages/proxys/proxys_module.h"
#include "pages/router/menu_route.h"
#include "pages/settings/settings_module.h"
#include "pages/user/auth_guard.h"
#include "pages/user/user_module.h"
#include "platform/notices.h"
#include "platform/proxy_recovery_record.h"
#include "platform/recovering_system_proxy.h"
#include "platform/system_proxy.h"
#include "router.h"
#include "source/app_config.h"
#include "source/core_config.h"
#include "source/logs_subscription.h"
#include "source/mmdb_download.h"
#include "source/request.h"
#include "utils/constants.h"

#include <QJSEngine>
#include <QQmlEngine>

namespace pelora {

namespace {
const char* const engineProperty = "peloraAppModule";
}

// QML may otherwise take over a parentless object returned from an invokable method and delete it
// during garbage collection.
void keepCppOwnership(QObject* object) {
    QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
}

// The record path is passed as a function, so homeDir is read when that function is called, not
// while the arguments are built.
AppModule::AppModule()
    : AppModule(std::make_unique<RecoveringSystemProxy>(
          createPlatformSystemProxy(),
          [] { return proxyRecoveryRecordPath(Constants::homeDir.get()); },
          proxyWatchdogProgram())) {}

// Members are initialised in the header's declaration order. The modules receive *this half-built:
// the notices, router and proxy service exist and the store pointers are already null, so those
// accessors work, but menu() and modules declared later are not ready. The menu takes raw pointers
// and must follow the six modules it lists.
AppModule::AppModule(std::unique_ptr<SystemProxy> systemProxy)
    : _notices(std::make_unique<Notices>()), _router(std::make_unique<Router>()),
      _systemProxy(std::move(systemProxy)), _homeModule(std::make_unique<HomeModule>(*this)),
      _proxysModule(std::make_unique<ProxysModule>(*this)),
      _connectionsModule(std::make_unique<ConnectionsModule>(*this)),
      _logsModule(std::make_unique<LogsModule>(*this)),
      _userModule(std::make_unique<UserModule>(*this)),
      _settingsModule(std::make_unique<SettingsModule>(*this)),
      _menu(std::make_unique<MenuRoute>(std::vector<const Module*>{
          _homeModule.get(), _proxysModule.get(), _connectionsModule.get(), _logsModule.get(),
          _userModule.get(), _settingsModule.get()})),
      _indexModule(std::make_unique<IndexModule>(*this)) {
    _router->setRoutes(_indexModule->locations());
    _router->setGuard(authGuard(*_router, *_notices));
}

AppModule::~AppModule() = default;

void AppModule::attachTo(QQmlEngine& engine) {
    engine.setProperty(engineProperty, QVariant::fromValue(static_cast<QObject*>(this)));
}

AppModule& AppModule::of(QQmlEngine* engine) {
    auto* module =
        engine ? qobject_cast<AppModule*>(engine->property(engineProperty).value<QObject*>())
               : nullptr;
    // A null engine, an unset property and an object of another type all arrive here as null.
    if (!module)
        qFatal("a QML engine without an application module");
    return *module;
}

Request& AppModule::request() {
    if (!_request)
        _request = std::make_unique<Request>();
    return *_request;
}

LogsSubscription& AppModule::logsSubscription() {
    if (!_logsSubscription)
        _logsSubscription = std::make_unique<LogsSubscription>(request(), coreConfig());
    return *_logsSubscription;
}

// Evaluating the arguments creates the request and core stores first if they do not exist yet.
AppConfig& AppModule::appConfig() {
    if (!_appConfig)
        _appConfig = std::make_unique<AppConfig>(request(), coreConfig(), systemProxy());
    return *_appConfig;
}

MmdbDownload& AppModule::mmdbDownload() {
    if (!_mmdbDownload)
        _mmdbDownload = std::make_unique<MmdbDownload>(appConfig(), request(), notices());
    return *_mmdbDownload;
}

CoreConfig& AppModule::coreConfig() {
    if (!_coreConfig) {
        _coreConfig = std::make_unique<CoreConfig>(request());
        // Connected in the creating branch, so a refusal shows one notice however often the
        // accessor is called.
        connect(_coreConfig.get(), &CoreConfig::coreRefused, _notices.get(),
                [notices = _notices.get()](const QString& message) {
                    notices->show(QStringLiteral("设置未生效: ") + message);
                });
    }
    return *_coreConfig;
}

} // namespace pelora
