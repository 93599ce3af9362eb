#include "app_module.h"

#include "platform/system_proxy.h"
#include "source/app_config.h"
#include "source/core_config.h"
#include "source/logs_subscription.h"
#include "source/request.h"

namespace pelora {

AppModule::AppModule(std::unique_ptr<SystemProxy> systemProxy)
    : _systemProxy(systemProxy ? std::move(systemProxy) : createPlatformSystemProxy()) {}

AppModule::~AppModule() = default;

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

AppConfig& AppModule::appConfig() {
    if (!_appConfig)
        _appConfig = std::make_unique<AppConfig>(request(), coreConfig(), systemProxy());
    return *_appConfig;
}

CoreConfig& AppModule::coreConfig() {
    if (!_coreConfig)
        _coreConfig = std::make_unique<CoreConfig>(request());
    return *_coreConfig;
}

} // namespace pelora
