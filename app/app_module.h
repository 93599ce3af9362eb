#pragma once

#include <QObject>
#include <memory>

namespace pelora {

class AppConfig;
class CoreConfig;
class LogsSubscription;
class Request;
class SystemProxy;

// The composition root: owns the four process-wide stores and services and
// creates each on first use, after Constants::rustAddr and homeDir are set.
// Dependents are destroyed before what they depend on.
class AppModule {
public:
    // The platform's system proxy service by default; tests pass their own.
    explicit AppModule(std::unique_ptr<SystemProxy> systemProxy = nullptr);
    ~AppModule();
    AppModule(const AppModule&) = delete;
    AppModule& operator=(const AppModule&) = delete;

    Request& request();
    LogsSubscription& logsSubscription();
    AppConfig& appConfig();
    CoreConfig& coreConfig();
    SystemProxy& systemProxy() { return *_systemProxy; }

private:
    std::unique_ptr<SystemProxy> _systemProxy;
    std::unique_ptr<Request> _request;
    std::unique_ptr<CoreConfig> _coreConfig;
    std::unique_ptr<LogsSubscription> _logsSubscription;
    std::unique_ptr<AppConfig> _appConfig;
};

} // namespace pelora
