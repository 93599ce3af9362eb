// The connections and logs screens' controllers: rows kept in place, rates and
// orders, the 5,000-line log with its filter and pause, and the connection calls
// against the real core.
#include "app_module.h"
#include "bean/object_reader.h"
#include "bean/record_json.h"
#include "core_fixture.h"
#include "pages/connections/connection_rows.h"
#include "pages/connections/connections_controller.h"
#include "pages/logs/logs_controller.h"
#include "pages/proxys/proxys_controller.h"
#include "pages/proxys/proxys_model.h"
#include "platform/system_proxy_linux.h"
#include "run_task.h"
#include "source/app_config.h"
#include "source/core_config.h"
#include "source/logs_subscription.h"
#include "source/request.h"
#include "temp_home.h"
#include "traffic_peer.h"

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <nlohmann/json.hpp>

using namespace pelora;
using namespace pelora::test;

namespace {

// Upper limit in milliseconds for each wait on the core or the event loop. A wait ends as soon as
// its condition holds, so a high value costs time only when a test fails.
constexpr int patience = 30000;

// A connection with fixed rule, chain and port, so that tests vary only what they are about.
// ratesAndOrders compares the texts built from these fixed parts, "DOMAIN-SUFFIX(example.org) → 选择
// → 东京" and "example.org:443", so a change here has to be made there as well.
ConnectionEntry entry(const QString& id, qint64 up, qint64 down, qint64 startMs,
                      const QString& host = QStringLiteral("example.org")) {
    ConnectionEntry made;
    made.id = id;
    made.host = host;
    made.port = 443;
    made.rule = QStringLiteral("DOMAIN-SUFFIX");
    made.rulePayload = QStringLiteral("example.org");
    made.chain = {QStringLiteral("选择"), QStringLiteral("东京")};
    made.upload = up;
    made.download = down;
    made.start = QDateTime::fromMSecsSinceEpoch(startMs, Qt::UTC);
    return made;
}

// Lists the ids in row order, so comparing the result checks the order as well as which rows
// exist.
QStringList ids(const ConnectionRows& rows) {
    QStringList list;
    for (int i = 0; i < rows.rowCount(); ++i)
        list << rows.idAt(i);
    return list;
}

LogData line(LogLevel level, const QString& payload) {
    return LogData{QDateTime::currentDateTime(), level, payload};
}

// Loopback destinations go through this group; the rest goes straight out.
const QString exitGroup = QStringLiteral("出口");
// The route text of a download from this machine: the matching rule, the group, then the member in
// use. It holds only while the group is on DIRECT, so a test that switches the member has to
// switch it back.
const QString loopbackRoute = QStringLiteral("IP-CIDR(127.0.0.0/8) → 出口 → DIRECT");

} // namespace

// The tests share one home directory, one running core and one AppModule, all set up in
// initTestCase. State left in the core, such as a chosen member or an open connection, would reach
// the next test, so tests restore the one and cleanup() waits for the end of the other.
class MonitorControllersTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> _home;
    // Declared after _home and so destroyed before it: the module does not outlive its home.
    std::unique_ptr<AppModule> _module;
    int _mixedPort = 0;

    // Asks the core itself rather than a controller, so it also counts connections that no screen
    // is showing.
    int liveConnections() {
        return int(runTask(_module->request().getConnections()).connections.size());
    }

    // Bytes the core has carried from the origin at `port`, -1 while it lists no connection to it.
    qint64 downloaded(int port) {
        // Each TrafficPeer has its own origin port, which is what tells its connection from
        // others. As -1 stands for "not listed", waiting for a value above 0 covers both the
        // listing and the first bytes.
        for (const ConnectionEntry& listed :
             runTask(_module->request().getConnections()).connections)
            if (listed.port == port)
                return listed.download;
        return -1;
    }

private slots:
    // Runs once, before the tests. The order counts: the core starts in the home directory, then
    // the module is made, and the profile is loaded last, when there is a core to take it.
    void initTestCase() {
        _home = std::make_unique<TempHome>();
        startCore(_home->appHome());
        _module =
            std::make_unique<AppModule>(std::make_unique<LinuxSystemProxy>(QString(), QString()));
        // The mixed port the downloads go through, as the core reports it.
        const std::optional<Config> settings = runTask(_module->request().getConfigs());
        // Both the answer and the port in it are optional, so both are checked before the port is
        // read.
        QVERIFY(settings && settings->mixedPort);
        _mixedPort = int(*settings->mixedPort);

        // The group gives downloads from this machine a member to switch, DIRECT or REJECT. DIRECT
        // is listed first, and a select group starts on its first member, which loopbackRoute
        // counts on. %1 stands in two places and one arg() fills both.
        const QString profile = QStringLiteral(R"(proxy-groups:
  - {name: "%1", type: select, proxies: [DIRECT, REJECT]}
rules:
  - IP-CIDR,127.0.0.0/8,%1
  - MATCH,DIRECT
)")
                                    .arg(exitGroup);
        const QString path = _home->appHome() + QStringLiteral("/profiles/1.yaml");
        QVERIFY(QDir().mkpath(_home->appHome() + QStringLiteral("/profiles")));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(profile.toUtf8()), qint64(profile.toUtf8().size()));
        // Closing writes out what QFile still buffers; the core is told to read this path next and
        // must find the whole profile.
        file.close();
        QVERIFY(runTask(_module->request().changeConfig(path)));
    }

    // No test leaves a connection behind for the next one to count.
    void cleanup() { QTRY_COMPARE_WITH_TIMEOUT(liveConnections(), 0, patience); }

    void rowsChangeInPlace_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("first list") << QStringList{} << QStringList{"1", "2", "3"};
        QTest::newRow("one ends") << QStringList{"1", "2", "3"} << QStringList{"1", "3"};
        QTest::newRow("one starts") << QStringList{"1", "3"} << QStringList{"1", "2", "3"};
        QTest::newRow("reversed") << QStringList{"1", "2", "3", "4"}
                                  << QStringList{"4", "3", "2", "1"};
        // Covers all changes at once: 4, 1 and 5 stay but change order, 2 and 3 go, 6 and 7 are
        // new.
        QTest::newRow("mixed") << QStringList{"1", "2", "3", "4", "5"}
                               << QStringList{"6", "4", "1", "7", "5"};
        QTest::newRow("all end") << QStringList{"1", "2"} << QStringList{};
    }
    void rowsChangeInPlace() {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        ConnectionRows rows;
        // Watches the model during each update and fails the test when a signal does not fit the
        // rows, such as an insert announced for the wrong range.
        QAbstractItemModelTester tester(&rows,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        const auto rowsOf = [](const QStringList& list) {
            std::vector<ConnectionRow> made;
            for (const QString& id : list)
                made.push_back({entry(id, 0, 0, 0), 0, 0});
            return made;
        };
        rows.update(rowsOf(before));
        // The spies start after the first fill, so they count only what the second update does.
        QSignalSpy resets(&rows, &QAbstractItemModel::modelReset);
        QSignalSpy inserts(&rows, &QAbstractItemModel::rowsInserted);
        rows.update(rowsOf(after));
        QCOMPARE(ids(rows), after);
        QCOMPARE(resets.count(), 0);
        // Rows that stay are moved, never removed and inserted again.
        int kept = 0;
        for (const QString& id : after)
            kept += before.contains(id) ? 1 : 0;
        // Asks for one signal per new row: "mixed" has 5 rows after and 3 kept, so 2 inserts. A
        // kept row that is removed and inserted again raises the count, and inserting several rows
        // under one signal lowers it.
        QCOMPARE(inserts.count(), int(after.size()) - kept);
    }

    // Feeds two snapshots by hand with their times in milliseconds, 0 and 500, so the rates come
    // out exact and no core or clock takes part in them.
    void ratesAndOrders() {
        ConnectionsController controller(_module->request(), _module->notices());
        ConnectionsSnapshot first;
        first.connections = {entry("old", 0, 0, 1000), entry("busy", 100, 1000, 2000),
                             entry("new", 50, 50, 3000, QStringLiteral("other.net"))};
        controller.apply(first, 0);
        // No rate before a second list.
        for (const ConnectionRow& row : controller.rows()->rows())
            QCOMPARE(row.upRate + row.downRate, qint64(0));

        // The totals are set apart from the rows, whose uploads add up to just 150, so the text "↑
        // 2.0 KB" must come from the snapshot's own total of 2048.
        ConnectionsSnapshot second;
        second.uploadTotal = 2048;
        second.downloadTotal = 4096;
        // Half a second after the first list, "old" has 500000 more bytes, a rate of 1000000 per
        // second, "busy" has 200000 more, a rate of 400000, and "new" has none.
        second.connections = {entry("old", 0, 500'000, 1000), entry("busy", 100, 201'000, 2000),
                              entry("new", 50, 50, 3000, QStringLiteral("other.net"))};
        controller.apply(second, 500);
        QCOMPARE(controller.total(), 3);
        QCOMPARE(controller.totalsText(), QStringLiteral("↑ 2.0 KB  ↓ 4.0 KB"));

        struct Case {
            ConnectionsController::SortKey key;
            QStringList order;
        };
        // By total the sums are 500000, 201100 and 100, the same order as by rate. By start the
        // latest comes first: 3000, 2000, 1000.
        const std::vector<Case> cases = {
            {ConnectionsController::ByRate, {"old", "busy", "new"}},
            {ConnectionsController::ByTotal, {"old", "busy", "new"}},
            {ConnectionsController::ByStart, {"new", "busy", "old"}},
        };
        for (const Case& c : cases) {
            // A new key sorts the present rows at once; no further snapshot is applied.
            controller.setSortKey(c.key);
            QCOMPARE(ids(*controller.rows()), c.order);
        }
        // The loop ended with the order by start, so the order by rate is set again before the
        // first row is taken as the fastest.
        controller.setSortKey(ConnectionsController::ByRate);
        const ConnectionRow& fastest = controller.rows()->rows().front();
        QCOMPARE(fastest.downRate, qint64(1'000'000));
        QCOMPARE(fastest.upRate, qint64(0));
        QCOMPARE(controller.rows()->rows()[1].downRate, qint64(400'000));
        const QModelIndex top = controller.rows()->index(0);
        // 1000000 / 1024 = 976.56, shown as 976.6 KB/s.
        QCOMPARE(top.data(ConnectionRows::RateTextRole).toString(),
                 QStringLiteral("↑ 0.0 Byte/s  ↓ 976.6 KB/s"));
        QCOMPARE(top.data(ConnectionRows::RouteRole).toString(),
                 QStringLiteral("DOMAIN-SUFFIX(example.org) → 选择 → 东京"));
        QCOMPARE(top.data(ConnectionRows::DestinationRole).toString(),
                 QStringLiteral("example.org:443"));

        // Matches the host "other.net" whatever the case. The next search finds all three rows
        // through a member name in their chain, so the search covers more than the host.
        controller.setSearch(QStringLiteral("OTHER"));
        QCOMPARE(ids(*controller.rows()), QStringList{"new"});
        controller.setSearch(QStringLiteral("东京"));
        QCOMPARE(controller.rows()->rowCount(), 3);
        controller.setSearch(QString());
    }

    void downloadsAreListedAndEndWhenClosed_data() {
        QTest::addColumn<bool>("closeAll");
        QTest::newRow("one by its row") << false;
        QTest::newRow("all at once") << true;
    }
    void downloadsAreListedAndEndWhenClosed() {
        QFETCH(bool, closeAll);
        TrafficPeer traffic;
        ConnectionsController controller(_module->request(), _module->notices());
        // The controller is subscribed before the downloads start, and its list then has to reach
        // 2 by itself.
        controller.setActive(true);
        QVERIFY(controller.subscribed());
        traffic.startDownload(_mixedPort);
        traffic.startDownload(_mixedPort);
        QTRY_COMPARE_WITH_TIMEOUT(controller.total(), 2, patience);

        ConnectionRows& rows = *controller.rows();
        const QString origin = QStringLiteral("127.0.0.1:%1").arg(traffic.originPort());
        for (int i = 0; i < rows.rowCount(); ++i) {
            const QModelIndex row = rows.index(i);
            QCOMPARE(row.data(ConnectionRows::DestinationRole).toString(), origin);
            QCOMPARE(row.data(ConnectionRows::RouteRole).toString(), loopbackRoute);
        }
        // A rate needs two lists; the origin streams, so it shows from the second on.
        QTRY_VERIFY_WITH_TIMEOUT(rows.rowCount() == 2 && rows.rows().front().downRate > 0,
                                 patience);

        if (closeAll) {
            controller.closeAll();
            // Two separate waits: the peer sees its downloads end, and the controller learns of it
            // from a later list.
            QTRY_COMPARE_WITH_TIMEOUT(traffic.openDownloads(), 0, patience);
            QTRY_COMPARE_WITH_TIMEOUT(controller.total(), 0, patience);
            QCOMPARE(rows.rowCount(), 0);
        } else {
            // Both ids are taken before closing, since row 0 may be the other connection
            // afterwards.
            const QString closed = rows.idAt(0);
            const QString kept = rows.idAt(1);
            controller.close(closed);
            QTRY_COMPARE_WITH_TIMEOUT(traffic.openDownloads(), 1, patience);
            QTRY_COMPARE_WITH_TIMEOUT(ids(rows), QStringList{kept}, patience);
            QCOMPARE(controller.total(), 1);
        }
    }

    // Choosing another member of a group ends the downloads through the one
    // before only with the setting on; otherwise they go on.
    void switchingMemberClosesItsConnectionsWhenSet_data() {
        QTest::addColumn<bool>("closesOnSwitch");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }
    void switchingMemberClosesItsConnectionsWhenSet() {
        QFETCH(bool, closesOnSwitch);
        // The member is kept in the shared core, so a row that failed half-way may have left the
        // group on REJECT, where the download below could not start.
        QVERIFY(runTask(_module->request().changeProxy(exitGroup, QStringLiteral("DIRECT"))));
        VortanForMeConfigChanges setting;
        setting.closeConnectionsOnSwitch = closesOnSwitch;
        _module->appConfig().setState(setting);
        ProxysModel model;
        ProxysController proxys(_module->request(), _module->appConfig(), _module->coreConfig(),
                                model);
        runTask(proxys.initState());

        TrafficPeer traffic;
        traffic.startDownload(_mixedPort);
        // Bytes have to flow before the switch, so that it meets an established connection and not
        // one still being opened.
        QTRY_VERIFY_WITH_TIMEOUT(downloaded(traffic.originPort()) > 0, patience);
        runTask(proxys.select(exitGroup, QStringLiteral("REJECT")));
        if (closesOnSwitch) {
            QTRY_COMPARE_WITH_TIMEOUT(traffic.openDownloads(), 0, patience);
        } else {
            // Being listed is not enough to show that the download goes on; its byte count has to
            // rise above the value read after the switch.
            const qint64 atSwitch = downloaded(traffic.originPort());
            QTRY_VERIFY_WITH_TIMEOUT(downloaded(traffic.originPort()) > atSwitch, patience);
            QCOMPARE(traffic.openDownloads(), 1);
        }
        // Back to DIRECT, which loopbackRoute and later downloads expect.
        QVERIFY(runTask(_module->request().changeProxy(exitGroup, QStringLiteral("DIRECT"))));
    }

    // `where` is the path to the value that does not read, with list positions, such as
    // Connections.connections[0].chain[0] for a number in the chain of the first connection.
    void snapshotsThatDoNotReadAreRefused_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("where");
        // A valid connection with room for one more field before its closing brace, so that the
        // added field is the only thing wrong in the rows that use it.
        const QString good = QStringLiteral(
            R"({"id":"1","host":"a","port":1,"start":"2026-01-01T00:00:00.000Z"%1})");
        QTest::newRow("not an object") << "[]"
                                       << "Connections";
        QTest::newRow("list not a list") << R"({"connections":{}})"
                                         << "Connections.connections";
        QTest::newRow("no id")
            << R"({"connections":[{"host":"a","port":1,"start":"2026-01-01T00:00:00Z"}]})"
            << "Connections.connections[0].id";
        QTest::newRow("negative bytes") << "{\"connections\":[" + good.arg(R"(,"upload":-1)") + "]}"
                                        << "Connections.connections[0].upload";
        QTest::newRow("chain of numbers")
            << "{\"connections\":[" + good.arg(R"(,"chain":[1])") + "]}"
            << "Connections.connections[0].chain[0]";
        QTest::newRow("bad start")
            << R"({"connections":[{"id":"1","host":"a","port":1,"start":"yesterday"}]})"
            << "Connections.connections[0].start";
    }
    void snapshotsThatDoNotReadAreRefused() {
        QFETCH(QString, json);
        QFETCH(QString, where);
        try {
            ConnectionsSnapshot::fromJson(nlohmann::json::parse(json.toStdString()));
            QFAIL("read without complaint");
        } catch (const RecordMappingError& error) {
            // The colon closes the path: without it "Connections" would also accept an error
            // reported deeper, at "Connections.connections".
            QVERIFY2(QString::fromUtf8(error.what()).startsWith(where + ':'), error.what());
        }
    }

    void theLogKeepsTheLastFiveThousandLines() {
        LogsSubscription logs(_module->request(), _module->coreConfig());
        for (int i = 0; i < 10; ++i)
            logs.add(line(LogLevel::info, QStringLiteral("before %1").arg(i)));
        LogsController controller(logs);
        // Lines collected before the controller existed are there at once, without a wait.
        QCOMPARE(controller.rows()->rowCount(), 10);
        for (int i = 0; i < 6000; ++i)
            logs.add(line(LogLevel::info, QStringLiteral("line %1").arg(i)));
        // The subscription drops old lines as it adds new ones, so this count is right
        // immediately; the rows follow later from the event loop, hence the wait below.
        QCOMPARE(controller.collected(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(controller.rows()->rowCount(), 5000, patience);
        const auto payload = [&](int row) {
            return controller.rows()->index(row).data(LogRows::PayloadRole).toString();
        };
        QCOMPARE(payload(0), QStringLiteral("line 1000"));
        QCOMPARE(payload(4999), QStringLiteral("line 5999"));
    }

    void levelSearchPauseClearAndCopy() {
        LogsSubscription logs(_module->request(), _module->coreConfig());
        LogsController controller(logs);
        logs.add(line(LogLevel::debug, QStringLiteral("debug one")));
        logs.add(line(LogLevel::info, QStringLiteral("info one")));
        logs.add(line(LogLevel::warning, QStringLiteral("warning one")));
        logs.add(line(LogLevel::error, QStringLiteral("error one")));
        QTRY_COMPARE_WITH_TIMEOUT(controller.rows()->rowCount(), 4, patience);

        struct Case {
            int level;
            QString search;
            int rows;
        };
        // The level is a lower bound, from 0 for debug to 3 for error, so 1 hides only the debug
        // line. The search ignores case, and both must match: "info" at level 2 finds nothing, as
        // the info line is below the level.
        const std::vector<Case> cases = {
            {0, {}, 4},
            {1, {}, 3},
            {2, {}, 2},
            {3, {}, 1},
            {0, QStringLiteral("ONE"), 4},
            {0, QStringLiteral("info"), 1},
            {2, QStringLiteral("info"), 0},
        };
        for (const Case& c : cases) {
            controller.setLevel(c.level);
            controller.setSearch(c.search);
            // No wait here: changing the level or the search filters the rows within the call.
            QCOMPARE(controller.rows()->rowCount(), c.rows);
        }
        // The starting point for the pause is 3 rows: info, warning and error.
        controller.setLevel(1);
        controller.setSearch({});

        controller.setPaused(true);
        logs.add(line(LogLevel::error, QStringLiteral("while paused")));
        logs.add(line(LogLevel::debug, QStringLiteral("hidden anyway")));
        // Three batch intervals give the new lines ample time to show up if the pause did not hold
        // them back.
        QTest::qWait(LogsController::batchMs * 3);
        QCOMPARE(controller.rows()->rowCount(), 3);
        // Pausing stops only the display; the two new lines are still collected, 4 + 2 = 6.
        QCOMPARE(controller.collected(), 6);
        controller.setPaused(false);
        // Resuming catches up at once, and the filter still applies: the error line appears, the
        // debug line stays hidden below level 1.
        QCOMPARE(controller.rows()->rowCount(), 4);

        controller.copy();
        const QStringList copied = QGuiApplication::clipboard()->text().split(u'\n');
        // Only the 4 visible rows are copied, not the 6 collected; a newline after the last one
        // would make a fifth, empty part.
        QCOMPARE(copied.size(), qsizetype(4));
        // Only the end is compared, because line() stamps each entry with the current time.
        QVERIFY(copied.last().endsWith(QStringLiteral(" [error] while paused")));

        controller.clear();
        QCOMPARE(controller.rows()->rowCount(), 0);
        QCOMPARE(controller.collected(), 0);
    }

    // `outcome` is "on", "off" or the full error message. A file that reads when it should be
    // refused, or the reverse, thus fails as well, since neither word equals a message.
    void theSwitchSettingIsKeptInTheClientsFile_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("outcome");
        // Left without its closing brace, which each row adds after its own form of the setting.
        const QByteArray base = R"({"profiles":[],"mmdb-url":"m","delay-test-url":"d")";
        QTest::newRow("absent") << base + "}"
                                << "off";
        QTest::newRow("null") << base + R"(,"close-connections-on-switch":null})"
                              << "off";
        QTest::newRow("true") << base + R"(,"close-connections-on-switch":true})"
                              << "on";
        QTest::newRow("false") << base + R"(,"close-connections-on-switch":false})"
                               << "off";
        QTest::newRow("not a boolean")
            << base + R"(,"close-connections-on-switch":"yes"})"
            << R"(VortanForMeConfig.close-connections-on-switch: expected true or false, got "yes")";
    }
    void theSwitchSettingIsKeptInTheClientsFile() {
        QFETCH(QByteArray, file);
        QFETCH(QString, outcome);
        try {
            const auto read = readRecordText<VortanForMeConfig>(file);
            QCOMPARE(
                QString::fromLatin1(read.closeConnectionsOnSwitch.value_or(false) ? "on" : "off"),
                outcome);
            // Written back, it reads the same.
            const auto again = readRecordText<VortanForMeConfig>(writeRecordText(read).toUtf8());
            // The optionals themselves are compared, so a setting that was absent must come back
            // unset and not as false.
            QCOMPARE(again.closeConnectionsOnSwitch, read.closeConnectionsOnSwitch);
        } catch (const RecordMappingError& error) {
            QCOMPARE(QString::fromUtf8(error.what()), outcome);
        }
    }
};

// Needs the GUI application, unlike a test of plain logic, because the copy test goes through the
// clipboard.
QTEST_MAIN(MonitorControllersTest)
#include "monitor_controllers_test.moc"
