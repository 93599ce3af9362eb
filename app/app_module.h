#pragma once

#include <QObject>
#include <memory>

class QQmlEngine;

namespace pelora {

class AppConfig;
class ConnectionsModule;
class CoreConfig;
class HomeModule;
class IndexModule;
class LogsModule;
class LogsSubscription;
class MenuRoute;
class MmdbDownload;
class Notices;
class ProxysModule;
class Request;
class Router;
class SettingsModule;
class SystemProxy;
class UserModule;

// The composition root: owns the router, the notices, the four stores and the
// feature modules. The stores are created on first use, after Constants::rustAddr
// and homeDir are set; dependents are destroyed before what they depend on.
// A view reaches the module through the QML engine it is attached to.
class AppModule : public QObject {
    Q_OBJECT

public:
    // With the platform's system proxy service, guarded by a recovery record and
    // the watchdog.
    AppModule();
    // With the given system proxy service, for tests.
    explicit AppModule(std::unique_ptr<SystemProxy> systemProxy);
    ~AppModule() override;

    // Makes this module the one the engine's QML types are served from.
    void attachTo(QQmlEngine& engine);
    // The module attached to the engine; aborts when there is none.
    static AppModule& of(QQmlEngine* engine);

    Router& router() { return *_router; }
    Notices& notices() { return *_notices; }
    Request& request();
    LogsSubscription& logsSubscription();
    AppConfig& appConfig();
    CoreConfig& coreConfig();
    MmdbDownload& mmdbDownload();
    SystemProxy& systemProxy() { return *_systemProxy; }

    MenuRoute& menu() { return *_menu; }
    IndexModule& indexModule() { return *_indexModule; }
    HomeModule& homeModule() { return *_homeModule; }
    ProxysModule& proxysModule() { return *_proxysModule; }
    ConnectionsModule& connectionsModule() { return *_connectionsModule; }
    LogsModule& logsModule() { return *_logsModule; }
    UserModule& userModule() { return *_userModule; }
    SettingsModule& settingsModule() { return *_settingsModule; }

private:
    std::unique_ptr<Notices> _notices;
    std::unique_ptr<Router> _router;
    std::unique_ptr<SystemProxy> _systemProxy;
    std::unique_ptr<Request> _request;
    std::unique_ptr<CoreConfig> _coreConfig;
    std::unique_ptr<LogsSubscription> _logsSubscription;
    std::unique_ptr<AppConfig> _appConfig;
    std::unique_ptr<MmdbDownload> _mmdbDownload;
    std::unique_ptr<HomeModule> _homeModule;
    std::unique_ptr<ProxysModule> _proxysModule;
    std::unique_ptr<ConnectionsModule> _connectionsModule;
    std::unique_ptr<LogsModule> _logsModule;
    std::unique_ptr<UserModule> _userModule;
    std::unique_ptr<SettingsModule> _settingsModule;
    std::unique_ptr<MenuRoute> _menu;
    std::unique_ptr<IndexModule> _indexModule;
};

} // namespace pelora
