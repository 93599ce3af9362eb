#pragma once

#include "pages/router/page_route.h"
#include "pages/settings/mmdb_download.h"
#include "pages/settings/settings_controller.h"

#include <QObject>

namespace pelora {

class AppModule;

// The settings screen, reachable without a session.
class SettingsModule : public QObject, public Module {
    Q_OBJECT

public:
    explicit SettingsModule(AppModule& app) : _app(app) {}

    std::vector<PageRoute> routes() const override {
        return {{QStringLiteral("/"), pageUrl("pages/settings/SettingsPage.qml"), false}};
    }

    Q_INVOKABLE pelora::SettingsController* settingsController(QObject* page);
    Q_INVOKABLE pelora::MmdbDownload* mmdbDownload(QObject* page);

private:
    AppModule& _app;
};

} // namespace pelora
