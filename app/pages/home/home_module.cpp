/*
 * Makes a new home controller over the app's config stores for each page that asks, so a loading
 * flag belongs to one page.
 */
#include "pages/home/home_module.h"

#include "app_module.h"
#include "module_object.h"

namespace pelora {

HomeController* HomeModule::homeController(QObject* page) {
    return adoptByPage(new HomeController(_app.appConfig(), _app.coreConfig(), _app.notices()),
                       page, "homeController");
}

HomeModule* HomeModule::create(QQmlEngine* engine, QJSEngine*) {
    return moduleObject(engine, &AppModule::homeModule);
}

} // namespace pelora
