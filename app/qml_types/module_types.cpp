/*
 * Connects each feature module's QML singleton to the member of AppModule that holds it, looked up
 * through the engine that asks. The controller and row types need no code here, because they are
 * registered as uncreatable and have no create(). A new module singleton needs both its struct in
 * the header and a create() here.
 */
#include "qml_types/module_types.h"

#include "qml_types/module_object.h"

namespace pelora::qml {

IndexModule* IndexModuleSingleton::create(QQmlEngine* engine, QJSEngine*) {
    return moduleObject(engine, &AppModule::indexModule);
}

HomeModule* HomeModuleSingleton::create(QQmlEngine* engine, QJSEngine*) {
    return moduleObject(engine, &AppModule::homeModule);
}

ProxysModule* ProxysModuleSingleton::create(QQmlEngine* engine, QJSEngine*) {
    return moduleObject(engine, &AppModule::proxysModule);
}

ConnectionsModule* ConnectionsModuleSingleton::create(QQmlEngine* engine, QJSEngine*) {
    return moduleObject(engine, &AppModule::connectionsModule);
}

LogsModule* LogsModuleSingleton::create(QQmlEngine* engine, QJSEngine*) {
    return moduleObject(engine, &AppModule::logsModule);
}

UserModule* UserModuleSingleton::create(QQmlEngine* engine, QJSEngine*) {
    return moduleObject(engine, &AppModule::userModule);
}

SettingsModule* SettingsModuleSingleton::create(QQmlEngine* engine, QJSEngine*) {
    return moduleObject(engine, &AppModule::settingsModule);
}

} // namespace pelora::qml
