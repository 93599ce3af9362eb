#include "app_widget.h"

#include "app_module.h"
#include "pages/index/index_locations.h"
#include "pages/index/index_module.h"
#include "pages/index/start_checks.h"
#include "pages/index/tray_controller.h"
#include "platform/main_window.h"
#include "platform/translations.h"
#include "router.h"
#include "utils/constants.h"
#include "utils/detached_task.h"

#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QSystemTrayIcon>
#include <QUrl>
#include <cstdio>
#include <functional>

namespace pelora {

namespace {

// Keeps the root module alive as long as the window: a child of the window is
// destroyed after the window's views and engine, so no view outlives its stores.
class RootModuleHolder : public QObject {
public:
    explicit RootModuleHolder(QObject* window) : QObject(window) {}
    AppModule module;
};

// Calls `action` once, when the router first shows the main view.
void whenMainViewShown(Router& router, QObject& context, std::function<void()> action) {
    const QUrl mainView = router.pageFor(IndexLocations::mainView);
    auto* watch = new QObject(&context);
    QObject::connect(&router, &Router::layoutChanged, watch,
                     [&router, mainView, watch, action = std::move(action)] {
                         if (router.rootPage() != mainView)
                             return;
                         QObject::disconnect(&router, &Router::layoutChanged, watch, nullptr);
                         watch->deleteLater();
                         action();
                     });
}

// The start-up benchmark's mark, asked for with PELORA_REPORT_MAIN_VIEW_FRAME:
// "first-frame" on stdout once a frame showing the main view is out.
void reportMainViewFrame(QQuickWindow& window, Router& router) {
    if (qEnvironmentVariableIsEmpty("PELORA_REPORT_MAIN_VIEW_FRAME"))
        return;
    whenMainViewShown(router, window, [&window] {
        QObject::connect(
            &window, &QQuickWindow::frameSwapped, &window,
            [] {
                std::fputs("first-frame\n", stdout);
                std::fflush(stdout);
            },
            Qt::SingleShotConnection);
    });
}

} // namespace

void startDesktopShell(MainWindow& window, AppModule& module) {
    TrayController& tray = module.indexModule().trayController();
    QObject::connect(&tray, &TrayController::showWindowRequested, &window,
                     &MainWindow::showAndFocus);
    QObject::connect(&tray, &TrayController::exitRequested, &window, [&window] {
        window.hide();
        QCoreApplication::quit();
    });
    window.setExitSequence(
        [&tray] { startDetached(tray.exitApp(), QStringLiteral("ending the program")); });
    window.preventClose(
        [&tray] { return QSystemTrayIcon::isSystemTrayAvailable() && tray.icon().isVisible(); });
    QObject::connect(
        qApp, &QGuiApplication::applicationStateChanged, &window, [](Qt::ApplicationState state) {
            qDebug().noquote() << (state == Qt::ApplicationActive ? QStringLiteral("应用前台")
                                                                  : QStringLiteral("应用后台"));
        });
    tray.init();
    module.indexModule().profileRefresh().start();

    LinkImport* links = module.indexModule().linkImport();
    auto importLinks = [&window, links] {
        for (const QString& link : window.takeLinks())
            startDetached(links->importLink(link), QStringLiteral("importing a link"));
    };
    QObject::connect(&window, &MainWindow::linksArrived, links, importLinks);
    importLinks();
}

void applyAppearance() {
    // "PingFang" is the product's font; where it is missing a CJK font stands in.
    QFont::insertSubstitutions(QStringLiteral("PingFang"), {QStringLiteral("Noto Sans CJK SC"),
                                                            QStringLiteral("Source Han Sans SC"),
                                                            QStringLiteral("WenQuanYi Micro Hei")});
    QFont font(QStringLiteral("PingFang"));
    font.setPixelSize(14);
    QGuiApplication::setFont(font);

    installToolkitTranslations();
}

void prepareEngine(QQmlEngine& engine) {
    engine.addImportPath(QStringLiteral("qrc:/"));
}

void startRootView(MainWindow& window) {
    auto* holder = new RootModuleHolder(&window);
    applyAppearance();
    window.setTitle(Constants::appName);
    prepareEngine(*window.engine());
    holder->module.attachTo(*window.engine());
    // Started here, the checks' first requests travel while the root view is made;
    // the initialization screen's own start then finds them running.
    holder->module.indexModule().startChecks()->start();
    window.setSource(QUrl(QStringLiteral("qrc:/Pelora/qml/AppWidget.qml")));
    reportMainViewFrame(window, holder->module.router());
    whenMainViewShown(holder->module.router(), window,
                      [&window, holder] { startDesktopShell(window, holder->module); });
    holder->module.router().go(IndexLocations::start);
}

} // namespace pelora
