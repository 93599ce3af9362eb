#include "app_widget.h"

#include "app_module.h"
#include "platform/main_window.h"
#include "router.h"
#include "utils/constants.h"

#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QQmlEngine>
#include <QTranslator>
#include <QUrl>
#include <cstdio>

namespace pelora {

namespace {

// Keeps the root module alive as long as the window: a child of the window is
// destroyed after the window's views and engine, so no view outlives its stores.
class RootModuleHolder : public QObject {
public:
    explicit RootModuleHolder(QObject* window) : QObject(window) {}
    AppModule module;
};

// The start-up benchmark's mark, asked for with PELORA_REPORT_MAIN_VIEW_FRAME:
// "first-frame" on stdout once a frame showing the main view is out.
void reportMainViewFrame(QQuickWindow& window, Router& router) {
    if (qEnvironmentVariableIsEmpty("PELORA_REPORT_MAIN_VIEW_FRAME"))
        return;
    const QUrl mainView = router.pageFor(QStringLiteral("/tab"));
    auto* watch = new QObject(&window);
    QObject::connect(&router, &Router::layoutChanged, watch, [&window, &router, mainView, watch] {
        if (router.rootPage() != mainView)
            return;
        QObject::disconnect(&router, &Router::layoutChanged, watch, nullptr);
        QObject::connect(
            &window, &QQuickWindow::frameSwapped, watch,
            [watch] {
                std::fputs("first-frame\n", stdout);
                std::fflush(stdout);
                watch->deleteLater();
            },
            Qt::SingleShotConnection);
    });
}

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

void prepareEngine(QQmlEngine& engine) {
    engine.addImportPath(QStringLiteral("qrc:/"));
}

void startRootView(MainWindow& window) {
    auto* holder = new RootModuleHolder(&window);
    applyAppearance();
    window.setTitle(Constants::appName);
    prepareEngine(*window.engine());
    holder->module.attachTo(*window.engine());
    window.setSource(QUrl(QStringLiteral("qrc:/Pelora/qml/AppWidget.qml")));
    reportMainViewFrame(window, holder->module.router());
    holder->module.router().go(QStringLiteral("/"));
}

} // namespace pelora
