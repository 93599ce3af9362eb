#pragma once

#include "pages/index/index_locations.h"
#include "pages/router/page_route.h"
#include "pages/settings/settings_controller.h"
#include "source/mmdb_download.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace pelora {

class AppModule;

// Where the settings screen is shown; the module's page table is built from it.
struct SettingsLocations {
    static inline const QString settings = IndexLocations::inMainView(u"/settings", u"/");
};

// The settings screen, reachable without a session.
class SettingsModule : public QObject, public Module {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // The GeoIP download, shared with the start checks.
    Q_PROPERTY(pelora::MmdbDownload* mmdbDownload READ mmdbDownload CONSTANT)

public:
    // For QML: the one of the AppModule attached to the engine, which keeps owning it.
    static SettingsModule* create(QQmlEngine* engine, QJSEngine*);

    explicit SettingsModule(AppModule& app) : _app(app) {}

    std::vector<PageRoute> routes() const override {
        return {{SettingsLocations::settings, pageUrl("pages/settings/SettingsPage.qml"), false}};
    }

    Q_INVOKABLE pelora::SettingsController* settingsController(QObject* page);
    MmdbDownload* mmdbDownload();

private:
    AppModule& _app;
};

} // namespace pelora
