#include "app_widget.h"

#include "app_module.h"
#include "component/app_info.h"
#include "component/traffic_rate.h"
#include "pages/home/home_controller.h"
#include "pages/index/init_controller.h"
#include "pages/router/menu_route.h"
#include "pages/router/route_table.h"
#include "pages/settings/mmdb_download.h"
#include "pages/settings/settings_controller.h"
#include "pages/user/auth_guard.h"
#include "platform/main_window.h"
#include "platform/notices.h"
#include "platform/system_proxy.h"
#include "router.h"
#include "source/app_config.h"
#include "source/core_config.h"
#include "source/logs_subscription.h"
#include "source/request.h"
#include "utils/constants.h"

#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QQmlEngine>
#include <QTranslator>
#include <QUrl>
#include <qqml.h>

namespace pelora {

namespace {

const char* const moduleUri = "Pelora";

// Keeps the root module alive as long as the window: a child of the window is
// destroyed after the window's views and engine, so no view outlives its stores.
class RootModuleHolder : public QObject {
public:
    explicit RootModuleHolder(QObject* window) : QObject(window) {}
    AppModule module;
};

} // namespace

void applyAppearance() {
    // "PingFang" is the product's font; where it is missing a CJK font stands in.
    QFont::insertSubstitutions(QStringLiteral("PingFang"), {QStringLiteral("Noto Sans CJK SC"),
                                                            QStringLiteral("Source Han Sans SC"),
                                                            QStringLiteral("WenQuanYi Micro Hei")});
    QFont font(QStringLiteral("PingFang"));
    font.setPixelSize(14);
    QGuiApplication::setFont(font);

    const QLocale chinese(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
    QLocale::setDefault(chinese);
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(chinese, QStringLiteral("qt"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

void registerFrameTypes() {
    qmlRegisterType<TrafficRate>(moduleUri, 1, 0, "TrafficRate");
    qmlRegisterType<InitController>(moduleUri, 1, 0, "InitController");
    qmlRegisterType<HomeController>(moduleUri, 1, 0, "HomeController");
    qmlRegisterType<SettingsController>(moduleUri, 1, 0, "SettingsController");
    qmlRegisterType<MmdbDownload>(moduleUri, 1, 0, "MmdbDownload");
    qmlRegisterSingletonType<AppInfo>(moduleUri, 1, 0, "AppInfo", &AppInfo::create);
    qmlRegisterSingletonInstance(moduleUri, 1, 0, "MenuRoute", &MenuRoute::menu());
    qmlRegisterSingletonInstance(moduleUri, 1, 0, "RouteTable", &RouteTable::instance());
    qmlRegisterSingletonInstance(moduleUri, 1, 0, "AppRouter", &Router::instance());
    qmlRegisterSingletonInstance(moduleUri, 1, 0, "AppNotices", &Notices::instance());
}

void installFrame(AppModule& module) {
    Router::instance().setRoutes(RouteTable::instance().routes());
    Router::instance().setGuard(authGuard());
    // Created here in the module's order; the module keeps owning them.
    qmlRegisterSingletonInstance(moduleUri, 1, 0, "AppRequest", &module.request());
    qmlRegisterSingletonInstance(moduleUri, 1, 0, "LogsSubscription", &module.logsSubscription());
    qmlRegisterSingletonInstance(moduleUri, 1, 0, "AppConfig", &module.appConfig());
    qmlRegisterSingletonInstance(moduleUri, 1, 0, "CoreConfig", &module.coreConfig());
}

void prepareEngine(QQmlEngine& engine) {
    engine.addImportPath(QStringLiteral("qrc:/"));
}

void startRootView(MainWindow& window) {
    auto* holder = new RootModuleHolder(&window);
    applyAppearance();
    registerFrameTypes();
    installFrame(holder->module);
    window.setTitle(Constants::appName);
    prepareEngine(*window.engine());
    window.setSource(QUrl(QStringLiteral("qrc:/Pelora/qml/AppWidget.qml")));
    Router::instance().go(QStringLiteral("/"));
}

} // namespace pelora
