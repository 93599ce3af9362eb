#include "pages/settings/settings_module.h"

#include "app_module.h"

namespace pelora {

SettingsController* SettingsModule::settingsController(QObject* page) {
    return adoptByPage(new SettingsController(_app.appConfig(), _app.coreConfig(), _app.notices()),
                       page, "settingsController");
}

MmdbDownload* SettingsModule::mmdbDownload() {
    return &_app.mmdbDownload();
}

} // namespace pelora
