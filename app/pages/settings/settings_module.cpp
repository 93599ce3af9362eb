/*
 * Gives QML the objects behind the settings screen: a new controller for each call, tied to the
 * given page, but the application module's one shared download object.
 */
#include "pages/settings/settings_module.h"

#include "app_module.h"
#include "module_object.h"

namespace pelora {

SettingsController* SettingsModule::settingsController(QObject* page) {
    return adoptByPage(new SettingsController(_app.appConfig(), _app.coreConfig(), _app.notices()),
                       page, "settingsController");
}

MmdbDownload* SettingsModule::mmdbDownload() {
    return &_app.mmdbDownload();
}

SettingsModule* SettingsModule::create(QQmlEngine* engine, QJSEngine*) {
    return moduleObject(engine, &AppModule::settingsModule);
}

} // namespace pelora
