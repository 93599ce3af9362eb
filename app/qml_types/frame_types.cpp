/*
 * Supplies the objects behind the QML singletons: each create() names one member of AppModule and
 * lets moduleObject() fetch it for the calling engine. Nothing is constructed here, and the script
 * engine is not needed.
 */
#include "qml_types/frame_types.h"

#include "qml_types/module_object.h"

namespace pelora::qml {

Router* AppRouterSingleton::create(QQmlEngine* engine, QJSEngine*) {
    return moduleObject(engine, &AppModule::router);
}

Notices* AppNoticesSingleton::create(QQmlEngine* engine, QJSEngine*) {
    return moduleObject(engine, &AppModule::notices);
}

Request* AppRequestSingleton::create(QQmlEngine* engine, QJSEngine*) {
    return moduleObject(engine, &AppModule::request);
}

LogsSubscription* LogsSubscriptionSingleton::create(QQmlEngine* engine, QJSEngine*) {
    return moduleObject(engine, &AppModule::logsSubscription);
}

AppConfig* AppConfigSingleton::create(QQmlEngine* engine, QJSEngine*) {
    return moduleObject(engine, &AppModule::appConfig);
}

CoreConfig* CoreConfigSingleton::create(QQmlEngine* engine, QJSEngine*) {
    return moduleObject(engine, &AppModule::coreConfig);
}

// The member is called `menu`, unlike the QML name MenuRoute.
MenuRoute* MenuRouteSingleton::create(QQmlEngine* engine, QJSEngine*) {
    return moduleObject(engine, &AppModule::menu);
}

} // namespace pelora::qml
