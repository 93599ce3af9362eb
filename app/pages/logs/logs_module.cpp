/*
 * Gives each QML page its own LogsController, bound to that page by adoptByPage, and hands the
 * engine AppModule's LogsModule.
 */
#include "pages/logs/logs_module.h"

#include "app_module.h"
#include "module_object.h"

namespace pelora {

LogsController* LogsModule::logsController(QObject* page) {
    return adoptByPage(new LogsController(_app.logsSubscription()), page, "logsController");
}

LogsModule* LogsModule::create(QQmlEngine* engine, QJSEngine*) {
    return moduleObject(engine, &AppModule::logsModule);
}

} // namespace pelora
