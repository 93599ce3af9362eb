// The tray and the window's close button: the menu's items and marks follow the
// system proxy and the core's mode whoever changes them, and its clicks reach the
// desktop's settings (the real gsettings under a keyfile backend) and the core's
// controller (scripted).
#include "app_module.h"
#include "desktop_composition.h"
#include "gsettings_keyfile.h"
#include "pages/index/tray_controller.h"
#include "platform/main_window.h"
#include "run_task.h"
#include "scripted_http_server.h"
#include "source/app_config.h"
#include "source/core_config.h"

#include <QGuiApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using namespace pelora;
using namespace pelora::test;
using Reply = ScriptedHttpServer::Reply;

namespace {
constexpr int patience = 30000;
constexpr qint64 mixedPort = 7890;

QString proxyMode() {
    return gsettingsGet(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode"));
}
} // namespace

class TrayControllerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DesktopComposition> _desktop;
    ScriptedHttpServer* _controller = nullptr;
    AppModule* _module = nullptr;
    std::unique_ptr<TrayController> _tray;

    QAction* item(const QString& key) const {
        QAction* action = _tray->menu()->findChild<QAction*>(key);
        if (!action)
            qFatal("no tray item %s", qPrintable(key));
        return action;
    }
    bool checked(const QString& key) const { return item(key)->isChecked(); }

    void setCore(std::optional<qint64> port, Mode mode) {
        Config config = Config::defaultConfig();
        config.mixedPort = port;
        config.mode = mode;
        _module->coreConfig().setVortan(config);
    }

private slots:
    void initTestCase() {
        _desktop = std::make_unique<DesktopComposition>();
        if (!_desktop->hasGsettings)
            QFAIL("gsettings (libglib2.0-bin) is required");
        _controller = &_desktop->controller;
        _module = _desktop->module.get();
        _controller->reply("PATCH", "/configs", Reply{204});
        _module->coreConfig().init();
    }

    void init() {
        setCore(mixedPort, Mode::Rule);
        runTask(_module->appConfig().closeProxy());
        _controller->clearRequests();
        _tray = std::make_unique<TrayController>(_module->appConfig(), _module->coreConfig());
        _tray->init();
    }

    void cleanup() { _tray.reset(); }

    // Under a real tray host the icon takes its place in the tray.
    void iconIsShownInTheTray() {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs a display with a tray host: run through with_tray_host.sh");
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), patience);
        QVERIFY(_tray->icon().isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(_tray->icon().geometry().isValid(), patience);
    }

    void menuHasItsItemsInOrder() {
        QStringList top;
        for (const QAction* action : _tray->menu()->actions())
            top << (action->isSeparator() ? QStringLiteral("|") : action->text());
        QCOMPARE(top, QStringList({"显示窗口", "|", "代理", "模式", "退出"}));
        QStringList modes;
        for (const QAction* action : _tray->menu()->findChild<QMenu*>("mode")->actions())
            modes << action->text();
        QCOMPARE(modes, QStringList({"Rule", "Global", "Direct"}));
        QVERIFY(!_tray->icon().icon().isNull());
        QVERIFY(item("proxy")->isCheckable());
        QVERIFY(!checked("proxy"));
        QVERIFY(checked("Rule") && !checked("Global") && !checked("Direct"));
    }

    // Changes made elsewhere (the home and settings screens) show in the menu.
    void menuFollowsChangesMadeElsewhere() {
        runTask(_module->appConfig().openProxy());
        QVERIFY(checked("proxy"));
        setCore(mixedPort, Mode::Direct);
        QVERIFY(checked("Direct") && !checked("Rule"));
        runTask(_module->appConfig().closeProxy());
        QVERIFY(!checked("proxy"));
        QVERIFY(checked("Direct"));
    }

    void proxyItemSetsAndClearsTheSystemProxy() {
        // The click itself moves the mark: wait for the store instead.
        item("proxy")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(_module->appConfig().systemProxy(), patience);
        QVERIFY(checked("proxy"));
        QCOMPARE(proxyMode(), QStringLiteral("'manual'"));
        QCOMPARE(gsettingsGet("org.gnome.system.proxy.socks", "port"), QString::number(mixedPort));

        item("proxy")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!_module->appConfig().systemProxy(), patience);
        QVERIFY(!checked("proxy"));
        QCOMPARE(proxyMode(), QStringLiteral("'none'"));
    }

    // "未设置代理端口" goes to the debug output only; the mark stays off.
    void proxyItemWithoutAPortLeavesTheMenuAsItWas() {
        setCore(std::nullopt, Mode::Rule);
        item("proxy")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!checked("proxy"), patience);
        QTest::qWait(300);
        QVERIFY(!checked("proxy"));
        QVERIFY(!_module->appConfig().systemProxy());
        QCOMPARE(proxyMode(), QStringLiteral("'none'"));
    }

    // The mark moves at once; the core hears of it with the delayed write-back.
    void modeItemChangesTheCoresMode() {
        item("Global")->trigger();
        QVERIFY(checked("Global") && !checked("Rule"));
        // On a slow machine the write-back of the set-up may land first.
        const auto lastPatchSetsGlobal = [this] {
            const auto patches = _controller->requestsTo("PATCH", "/configs");
            return !patches.empty() && patches.back().body.contains("\"Global\"");
        };
        QTRY_VERIFY_WITH_TIMEOUT(lastPatchSetsGlobal(), patience);

        // Choosing the mode in force keeps its mark.
        item("Global")->trigger();
        QVERIFY(checked("Global"));
    }

    void showWindowAsksForTheWindow() {
        QSignalSpy shown(_tray.get(), &TrayController::showWindowRequested);
        item("show_window")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 1, patience);
    }

    void exitClearsTheProxyThenAsksToEnd() {
        runTask(_module->appConfig().openProxy());
        QCOMPARE(proxyMode(), QStringLiteral("'manual'"));
        QSignalSpy ending(_tray.get(), &TrayController::exitRequested);
        item("exit_app")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(ending.size(), 1, patience);
        QCOMPARE(proxyMode(), QStringLiteral("'none'"));
        QVERIFY(!_module->appConfig().systemProxy());
    }

    // Before the main view the close button ends the program; after it, the
    // button hides the window and the tray's "显示窗口" brings it back.
    void closeHidesOnceTheMainViewIsUp() {
        MainWindow window;
        int exits = 0;
        window.setExitSequence([&exits] { ++exits; });
        window.showAndFocus();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.close();
        QTRY_COMPARE_WITH_TIMEOUT(exits, 1, patience);

        window.preventClose([this] { return _tray->icon().isVisible(); });
        window.close();
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), patience);
        QCOMPARE(exits, 1);
        connect(_tray.get(), &TrayController::showWindowRequested, &window,
                &MainWindow::showAndFocus);
        item("show_window")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(window.isVisible(), patience);
    }

    void disposedTrayNoLongerFollows() {
        _tray->dispose();
        runTask(_module->appConfig().openProxy());
        QVERIFY(!checked("proxy"));
        QSignalSpy shown(_tray.get(), &TrayController::showWindowRequested);
        item("show_window")->trigger();
        QTest::qWait(200);
        QCOMPARE(shown.size(), 0);
        runTask(_module->appConfig().closeProxy());
    }
};

QTEST_MAIN(TrayControllerTest)
#include "tray_controller_test.moc"
