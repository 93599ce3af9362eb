// The router's stack, arguments, the "/" retry and guards that start a
// replacement of their own.
#include "router.h"
#include "run_task.h"

#include <QCoro/QCoroTimer>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <stdexcept>

using namespace pelora;
using namespace pelora::test;

namespace {

// Stands in for a guard that waits on something before it answers.
QCoro::Task<void> nextTurn() {
    // The timer lives in the coroutine's frame, so it outlasts the suspension. Single-shot with a
    // zero interval, it fires on the next pass of the event loop: a guard awaiting this really
    // suspends, instead of answering while the navigation is still calling it.
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await timer;
}

} // namespace

// Each case drives a Router through runTask, which runs the coroutine to its end and passes on
// what it throws; the failed-guard test depends on that.
class RouterTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        // QtTest calls init() before every test function and every data row, so no stack,
        // arguments or guard carry over.
        _router = std::make_unique<Router>();
        _router->setRoutes({{"/", false},
                            {"/error", false},
                            {"/tab", false},
                            {"/tab/home/", true},
                            {"/tab/user/", true},
                            {"/tab/user/login", false}});
    }

    void navigateAndReplace_data() {
        QTest::addColumn<QStringList>("navigations");
        QTest::addColumn<QStringList>("expectedStack");
        // "+x" replaces the top with x, "x" navigates to x.
        QTest::newRow("navigate") << QStringList{"/"} << QStringList{"/"};
        QTest::newRow("navigate discards the stack")
            << QStringList{"/", "/error"} << QStringList{"/error"};
        // The route is registered as "/tab/home/", so the stack must hold that form and not the
        // one asked for.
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
            // The "+" is only the table's mark and is cut off: "+/tab" becomes replace("/tab").
            // Each step finishes before the next starts.
            if (step.startsWith(u'+'))
                runTask(_router->replace(step.mid(1)));
            else
                runTask(_router->navigate(step));
        }
        QCOMPARE(_router->stack(), expectedStack);
        QCOMPARE(_router->location(), expectedStack.last());
    }

    void unknownLocationIsReported() {
        // The spy is connected before navigating, because it counts only signals emitted after its
        // construction.
        QSignalSpy unknown(_router.get(), &Router::unknownLocation);
        runTask(_router->navigate("/tab/nowhere"));
        QCOMPARE(unknown.count(), 1);
        QCOMPARE(unknown.first().first().toString(), QString("/tab/nowhere"));
    }

    void argumentsTravelWithTheLocation_data() {
        QTest::addColumn<QVariant>("arguments");
        QTest::newRow("map") << QVariant(QVariantMap{{"from", "cashier"}});
        QTest::newRow("list") << QVariant(QVariantList{2, "标准月付", "30天", "wxpay"});
        QTest::newRow("text") << QVariant(QString("reload"));
    }
    void argumentsTravelWithTheLocation() {
        QFETCH(QVariant, arguments);
        runTask(_router->navigate("/tab/user/login", arguments));
        QCOMPARE(_router->arguments(), arguments);
        runTask(_router->replace("/tab/user/reg", arguments));
        QCOMPARE(_router->arguments(), arguments);
        runTask(_router->navigate("/tab"));
        // Navigating without arguments clears the earlier ones; they do not linger for the next
        // page.
        QVERIFY(!_router->arguments().isValid());
    }

    void guardReplacementLandsAfterTheAdmittedPage() {
        QStringList guarded;
        QStringList shownLocations;
        connect(_router.get(), &Router::locationChanged, this,
                [&] { shownLocations << _router->location(); });
        // The router keeps the lambda, and with it the captures the suspended coroutine still
        // uses. The location is taken by value, so the frame owns its copy across co_await.
        _router->setGuard(
            [&guarded, router = _router.get()](QString location) -> QCoro::Task<bool> {
                guarded << location;
                co_await nextTurn();
                // Not awaited: the replacement starts while the navigation still waits for this
                // guard's answer. "/tab/home/" must be shown first all the same, then the login
                // page.
                if (location == u"/tab/home/")
                    router->replace("/tab/user/login");
                co_return true;
            });
        runTask(_router->navigate("/tab/home"));
        // Polled, because the replacement may land after navigate's own task has ended.
        QTRY_COMPARE(_router->stack(), QStringList{"/tab/user/login"});
        QCOMPARE(guarded, QStringList{"/tab/home/"});
        QCOMPARE(shownLocations, (QStringList{"/tab/home/", "/tab/user/login"}));
        // The connected lambda refers to the local list, while the router lives on until the next
        // init().
        disconnect(_router.get(), &Router::locationChanged, this, nullptr);
    }

    void failedGuardLeavesNoReplacementBehind() {
        // Here the replacement is requested before the guard suspends and throws, so it is already
        // pending when the navigation fails.
        _router->setGuard([router = _router.get()](QString location) -> QCoro::Task<bool> {
            if (location == u"/tab/user/") {
                router->replace("/tab/user/login");
                co_await nextTurn();
                throw std::runtime_error("guard failed");
            }
            co_return true;
        });
        runTask(_router->navigate("/tab"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, runTask(_router->navigate("/tab/user")));
        QCOMPARE(_router->stack(), QStringList{"/tab"});
        // The next page admitted is not followed by the failed guard's replacement.
        runTask(_router->navigate("/tab/home"));
        QCOMPARE(_router->stack(), QStringList{"/tab/home/"});
    }

private:
    std::unique_ptr<Router> _router;
};

QTEST_GUILESS_MAIN(RouterTest)
#include "router_test.moc"
