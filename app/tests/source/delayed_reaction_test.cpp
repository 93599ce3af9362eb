// The delayed reaction on the real event loop: times are only ever checked from
// below (never "fast enough"), so a slow machine cannot fail these tests.
#include "utils/delayed_reaction.h"

#include <QElapsedTimer>
#include <QTest>

using namespace pelora;
using namespace std::chrono_literals;

class DelayedReactionTest : public QObject {
    Q_OBJECT

private slots:
    void installingDoesNotRunTheEffect() {
        int value = 1;
        int runs = 0;
        DelayedReaction<int> reaction(
            50ms, [&] { return value; }, [&](const int&) { ++runs; });
        QTest::qWait(200);
        QCOMPARE(runs, 0);
        QVERIFY(!reaction.pending());
    }

    // A burst of changes gives one effect, with the last value, no earlier than
    // the delay after the first change.
    void burstRunsOnceWithTheLatestValue() {
        int value = 0;
        QList<int> seen;
        QElapsedTimer sinceFirstChange;
        qint64 firedAfter = -1;
        DelayedReaction<int> reaction(
            1000ms, [&] { return value; },
            [&](const int& current) {
                seen << current;
                firedAfter = sinceFirstChange.elapsed();
            });
        sinceFirstChange.start();
        for (int next : {1, 2, 3}) {
            value = next;
            reaction.changed();
        }
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 1, 30000);
        QCOMPARE(seen, QList<int>{3});
        QVERIFY2(firedAfter >= 1000, qPrintable(QString::number(firedAfter)));
        QTest::qWait(1200);
        QCOMPARE(seen.size(), 1);
    }

    // Changes during the wait do not push the effect back: a steady stream of
    // changes still gets effects while it goes on.
    void laterChangesDoNotRestartTheTimer() {
        int value = 0;
        int runs = 0;
        bool streaming = true;
        int runsWhileStreaming = 0;
        DelayedReaction<int> reaction(
            300ms, [&] { return value; },
            [&](const int&) {
                ++runs;
                if (streaming)
                    ++runsWhileStreaming;
            });
        QElapsedTimer stream;
        stream.start();
        while (stream.elapsed() < 3000) {
            ++value;
            reaction.changed();
            QTest::qWait(50);
        }
        streaming = false;
        QVERIFY2(runsWhileStreaming >= 1, "a restarting timer would never fire during the stream");
        QTRY_VERIFY_WITH_TIMEOUT(!reaction.pending(), 30000);
        QVERIFY(runs >= runsWhileStreaming);
    }

    // A value that went back to the last one seen is no change.
    void unchangedValueRunsNothing() {
        int value = 5;
        QList<int> seen;
        DelayedReaction<int> reaction(
            100ms, [&] { return value; }, [&](const int& current) { seen << current; });
        value = 6;
        reaction.changed();
        value = 5;
        QTRY_VERIFY_WITH_TIMEOUT(!reaction.pending(), 30000);
        QCOMPARE(seen, QList<int>{});

        value = 7;
        reaction.changed();
        QTRY_COMPARE_WITH_TIMEOUT(seen, QList<int>{7}, 30000);
        reaction.changed();
        QTRY_VERIFY_WITH_TIMEOUT(!reaction.pending(), 30000);
        QCOMPARE(seen, QList<int>{7});
    }
};

QTEST_GUILESS_MAIN(DelayedReactionTest)
#include "delayed_reaction_test.moc"
