/*
 * Gives each page that asks a new controller over the app's request and notices, so search text
 * and sort order are never shared between pages.
 */
#include "pages/connections/connections_module.h"

#include "app_module.h"
#include "module_object.h"

namespace pelora {

ConnectionsController* ConnectionsModule::connectionsController(QObject* page) {
    return adoptByPage(new ConnectionsController(_app.request(), _app.notices()), page,
                       "connectionsController");
}

ConnectionsModule* ConnectionsModule::create(QQmlEngine* engine, QJSEngine*) {
    return moduleObject(engine, &AppModule::connectionsModule);
}

} // namespace pelora
