// The router's stack, arguments, the "/" retry and guards that start a
// replacement of their own.
#include "router.h"
#include "run_task.h"

#include <QCoro/QCoroTimer>
#include <QSignalSpy>
#include <QtTest>
#include <stdexcept>

using namespace pelora;
using namespace pelora::test;

namespace {

// Stands in for a guard that waits on something before it answers.
QCoro::Task<void> nextTurn() {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await timer;
}

} // namespace

class RouterTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        Router::instance().setRoutes({{"/", false},
                                      {"/error", false},
                                      {"/tab", false},
                                      {"/tab/home/", true},
                                      {"/tab/user/", true},
                                      {"/tab/user/login", false}});
        Router::instance().setGuard({});
        Router::instance().resetForTests();
    }

    void navigateAndReplace_data() {
        QTest::addColumn<QStringList>("navigations");
        QTest::addColumn<QStringList>("expectedStack");
        // "+x" replaces the top with x, "x" navigates to x.
        QTest::newRow("navigate") << QStringList{"/"} << QStringList{"/"};
        QTest::newRow("navigate discards the stack")
            << QStringList{"/", "/error"} << QStringList{"/error"};
        QTest::newRow("slash appended") << QStringList{"/tab/home"} << QStringList{"/tab/home/"};
        QTest::newRow("replace on an empty stack") << QStringList{"+/tab"} << QStringList{"/tab"};
        QTest::newRow("replace the top") << QStringList{"/", "+/tab"} << QStringList{"/tab"};
        QTest::newRow("unknown location changes nothing")
            << QStringList{"/tab", "/nowhere"} << QStringList{"/tab"};
    }

    void navigateAndReplace() {
        QFETCH(QStringList, navigations);
        QFETCH(QStringList, expectedStack);
        for (const QString& step : navigations) {
            if (step.startsWith(u'+'))
                runTask(Router::instance().replace(step.mid(1)));
            else
                runTask(Router::instance().navigate(step));
        }
        QCOMPARE(Router::instance().stack(), expectedStack);
        QCOMPARE(Router::instance().location(), expectedStack.last());
    }

    void unknownLocationIsReported() {
        QSignalSpy unknown(&Router::instance(), &Router::unknownLocation);
        runTask(Router::instance().navigate("/tab/nowhere"));
        QCOMPARE(unknown.count(), 1);
        QCOMPARE(unknown.first().first().toString(), QString("/tab/nowhere"));
    }

    void argumentsTravelWithTheLocation() {
        runTask(Router::instance().navigate("/tab/user/login", {{"from", "cashier"}}));
        QCOMPARE(Router::instance().arguments().value("from").toString(), QString("cashier"));
        runTask(Router::instance().navigate("/tab"));
        QVERIFY(Router::instance().arguments().isEmpty());
    }

    void guardReplacementLandsAfterTheAdmittedPage() {
        QStringList guarded;
        QStringList shownLocations;
        connect(&Router::instance(), &Router::locationChanged, this,
                [&] { shownLocations << Router::instance().location(); });
        Router::instance().setGuard([&guarded](QString location) -> QCoro::Task<bool> {
            guarded << location;
            co_await nextTurn();
            if (location == u"/tab/home/")
                Router::instance().replace("/tab/user/login");
            co_return true;
        });
        runTask(Router::instance().navigate("/tab/home"));
        QTRY_COMPARE(Router::instance().stack(), QStringList{"/tab/user/login"});
        QCOMPARE(guarded, QStringList{"/tab/home/"});
        QCOMPARE(shownLocations, (QStringList{"/tab/home/", "/tab/user/login"}));
        disconnect(&Router::instance(), &Router::locationChanged, this, nullptr);
    }

    void failedGuardLeavesNoReplacementBehind() {
        Router::instance().setGuard([](QString location) -> QCoro::Task<bool> {
            if (location == u"/tab/user/") {
                Router::instance().replace("/tab/user/login");
                co_await nextTurn();
                throw std::runtime_error("guard failed");
            }
            co_return true;
        });
        runTask(Router::instance().navigate("/tab"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 runTask(Router::instance().navigate("/tab/user")));
        QCOMPARE(Router::instance().stack(), QStringList{"/tab"});
        // The next page admitted is not followed by the failed guard's replacement.
        runTask(Router::instance().navigate("/tab/home"));
        QCOMPARE(Router::instance().stack(), QStringList{"/tab/home/"});
    }
};

QTEST_GUILESS_MAIN(RouterTest)
#include "router_test.moc"
