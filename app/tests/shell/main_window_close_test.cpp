// The close button once the main view is up: hidden while a tray icon can bring
// the window back, minimised when there is none.
#include "platform/main_window.h"

#include <QTest>

using namespace pelora;

// Each row closes a fresh window under one answer to the tray question, then brings it back
// through showAndFocus(), which has to undo both hiding and minimising.
class MainWindowCloseTest : public QObject {
    Q_OBJECT

private slots:
    void closeKeepsTheWindowWithinReach_data() {
        QTest::addColumn<bool>("trayShown");
        QTest::addColumn<bool>("visibleAfter");
        QTest::addColumn<bool>("minimisedAfter");
        QTest::newRow("with a tray icon") << true << false << false;
        // A minimised window still counts as visible in Qt, hence true in both columns.
        QTest::newRow("without a tray") << false << true << true;
    }
    void closeKeepsTheWindowWithinReach() {
        QFETCH(bool, trayShown);
        QFETCH(bool, visibleAfter);
        QFETCH(bool, minimisedAfter);
        MainWindow window;
        int exits = 0;
        // Counts runs of the exit sequence; closing must not cause one.
        window.setExitSequence([&exits] { ++exits; });
        window.preventClose([trayShown] { return trayShown; });
        window.showAndFocus();
        // Closing waits until the window is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.close();
        // Polled, because the window system may apply the change later.
        QTRY_COMPARE_WITH_TIMEOUT(window.isVisible(), visibleAfter, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(window.windowStates().testFlag(Qt::WindowMinimized),
                                  minimisedAfter, 10000);
        QCOMPARE(exits, 0);
        window.showAndFocus();
        QTRY_VERIFY_WITH_TIMEOUT(window.isVisible(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!window.windowStates().testFlag(Qt::WindowMinimized), 10000);
    }
};

QTEST_MAIN(MainWindowCloseTest)
#include "main_window_close_test.moc"
