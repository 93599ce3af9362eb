// The proxy store and controller against the real core, with a real SOCKS5 node
// (microsocks) and a dead one, and a local page answering the delay tests.
#include "app_module.h"
#include "core_fixture.h"
#include "free_port.h"
#include "pages/proxys/proxys_controller.h"
#include "pages/proxys/proxys_model.h"
#include "platform/system_proxy_linux.h"
#include "run_task.h"
#include "scripted_http_server.h"
#include "source/app_config.h"
#include "source/core_config.h"
#include "source/request.h"
#include "temp_home.h"
#include "utils/constants.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>
#include <memory>

using namespace pelora;
using namespace pelora::test;
using Reply = ScriptedHttpServer::Reply;
// Makes the enum known to Qt's meta-type system, through which the test table stores and fetches
// its Mode column. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(pelora::Mode)

namespace {
constexpr int patience = 30000;

// All samples carry the same time, so only their position in the history tells which is the
// latest.
History measured(qint64 delay) {
    return History{QStringLiteral("2024-03-05T07:08:09Z"), delay};
}

// Without a delay the node has no history at all, which counts as untested. Otherwise a failed
// sample comes first and the wanted one last: 120 gives the history 0, 120 and must be shown as
// 120, which proves that the latest sample is used.
Proxy node(const QString& name, std::optional<qint64> delay) {
    Proxy proxy{name, QStringLiteral("Socks5"), std::nullopt};
    if (delay)
        proxy.history = std::vector<History>{measured(0), measured(*delay)};
    return proxy;
}

QStringList names(const std::vector<ProxieShow>& rows) {
    QStringList list;
    for (const ProxieShow& row : rows)
        list << row.name;
    return list;
}

QList<qint64> delays(const std::vector<ProxieShow>& rows) {
    QList<qint64> list;
    for (const ProxieShow& row : rows)
        list << row.delay;
    return list;
}

// Without an explicit choice the first member is the current one. value(0) gives an empty string
// for an empty member list, where indexing would be out of range.
Group group(const QString& name, GroupType type, QStringList all, const QString& now = {}) {
    return Group{name, type, all, now.isEmpty() ? all.value(0) : now, std::nullopt};
}
} // namespace

// The core, the SOCKS5 node, the web page and the module are started once and shared, while the
// model and controller are new for each test. The member chosen in the core outlives a test, so
// tests that switch to 死节点 switch back to 活节点 at the end. Tests that load groups set the mode
// first, because it decides which tabs exist. The sorting tests fill the model by hand and need no
// data from the core.
class ProxysControllerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> _home;
    std::unique_ptr<ScriptedHttpServer> _web;
    std::unique_ptr<AppModule> _module;
    QProcess _microsocks;

    std::unique_ptr<ProxysModel> _model;
    std::unique_ptr<ProxysController> _controller;

    // Works on a copy of the whole config and changes one field, so the other settings stay as
    // they are.
    void setMode(Mode mode) {
        Config config = _module->coreConfig().vortan();
        config.mode = mode;
        _module->coreConfig().setVortan(config);
    }

    // Replaces only the map of entries, without asking the core, so a test can choose exact
    // delays.
    void showMap(std::vector<std::pair<QString, ProxyEntry>> entries) {
        ProxysModelChanges changes;
        changes.proxiesMap = std::map<QString, ProxyEntry>(entries.begin(), entries.end());
        _model->setState(changes);
    }

private slots:
    void initTestCase() {
        const QString microsocks = QStandardPaths::findExecutable(QStringLiteral("microsocks"));
        // A failure in initTestCase keeps all the tests from running, so a missing program is
        // reported once, here.
        if (microsocks.isEmpty())
            QFAIL("microsocks is required");
        _home = std::make_unique<TempHome>();
        startCore(_home->appHome());
        _web = std::make_unique<ScriptedHttpServer>();
        _web->reply("GET", "/generate_204", Reply{204});
        _module =
            std::make_unique<AppModule>(std::make_unique<LinuxSystemProxy>(QString(), QString()));

        const quint16 livePort = freeLocalPort();
        _microsocks.start(microsocks, {"-i", "127.0.0.1", "-p", QString::number(livePort)});
        QVERIFY(_microsocks.waitForStarted(patience));
        // A started process need not be listening yet. The lambda runs again on each poll and
        // tries a real connection for up to one second, so the core is not given the node before
        // it accepts clients.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                QTcpSocket probe;
                probe.connectToHost(QHostAddress::LocalHost, livePort);
                return probe.waitForConnected(1000);
            }(),
            patience);

        // Each arg() fills the lowest marker left, so the calls must keep this order: the live
        // port, a free port on which this test starts nothing, which makes 死节点 dead, and the local
        // page for the url-test group.
        const QString profile = QStringLiteral(R"(proxies:
  - {name: "活节点", type: socks5, server: 127.0.0.1, port: %1}
  - {name: "死节点", type: socks5, server: 127.0.0.1, port: %2}
proxy-groups:
  - {name: "节点选择", type: select, proxies: ["自动选择", "活节点", "死节点", DIRECT]}
  - {name: "自动选择", type: url-test, proxies: ["活节点", "死节点"], url: "%3", interval: 3600}
rules:
  - MATCH,节点选择
)")
                                    .arg(livePort)
                                    .arg(freeLocalPort())
                                    .arg(_web->url("/generate_204"));
        const QString path = _home->appHome() + QStringLiteral("/profiles/1.yaml");
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(profile.toUtf8());
        file.close();
        // The file must be complete and closed by now, because the core is told to load it by its
        // path.
        QVERIFY(runTask(_module->request().changeConfig(path)));

        // The app's own delay tests use the local page too, so the results do not depend on an
        // outside network.
        VortanForMeConfigChanges delayUrl;
        delayUrl.delayTestUrl = _web->url("/generate_204");
        _module->appConfig().setState(delayUrl);
    }

    void init() {
        _model = std::make_unique<ProxysModel>();
        _controller = std::make_unique<ProxysController>(_module->request(), _module->appConfig(),
                                                         _module->coreConfig(), *_model);
    }

    // GLOBAL is a tab only in Global mode, and then the first one. The url-test group 自动选择 is in
    // no row, because its member is not picked by hand.
    void onlySelectorGroupsBecomeTabs_data() {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<QStringList>("tabs");
        QTest::newRow("Rule") << Mode::Rule << QStringList{QStringLiteral("节点选择")};
        QTest::newRow("Direct") << Mode::Direct << QStringList{QStringLiteral("节点选择")};
        QTest::newRow("Global") << Mode::Global
                                << QStringList{"GLOBAL", QStringLiteral("节点选择")};
    }
    void onlySelectorGroupsBecomeTabs() {
        QFETCH(Mode, mode);
        QFETCH(QStringList, tabs);
        setMode(mode);
        QSignalSpy groupsChanged(_model.get(), &ProxysModel::groupsChanged);
        runTask(_controller->initState());
        QCOMPARE(_model->groupNames(), tabs);
        // Loading has to reach listeners as one change, not as one signal per group or entry.
        QCOMPARE(groupsChanged.count(), 1);
        QVERIFY(_model->global().has_value());
        // The GLOBAL group is kept apart from the map and is present in all three modes, also when
        // it is not a tab.
        QCOMPARE(_model->global()->name, QStringLiteral("GLOBAL"));
        // Every named entry is mapped, the built-ins are not.
        QVERIFY(_model->proxiesMap().count(QStringLiteral("自动选择")));
        QVERIFY(_model->proxiesMap().count(QStringLiteral("活节点")));
        QVERIFY(!_model->proxiesMap().count("DIRECT"));
        QVERIFY(!_model->proxiesMap().count("GLOBAL"));
    }

    void rowsOfAGroup() {
        setMode(Mode::Rule);
        runTask(_controller->getProxies());
        const Group& selector = _model->groups().front();
        const std::vector<ProxieShow> rows = _controller->getShowList(selector);
        // With no sorting chosen, the rows follow the order of the members in the profile.
        QCOMPARE(names(rows), QStringList({QStringLiteral("自动选择"), QStringLiteral("活节点"),
                                           QStringLiteral("死节点"), "DIRECT"}));
        const auto& urlTest = std::get<Group>(_model->proxiesMap().at(QStringLiteral("自动选择")));
        // The row of a nested group shows its type and current member. That member is read from
        // the map because the core picks it by its own measurements.
        QCOMPARE(rows[0].subTitle, QStringLiteral("URLTest [") + urlTest.now + "]");
        // DIRECT has no entry in the map, so its row falls back to an empty subtitle and to -1,
        // the value for untested.
        QCOMPARE(rows[3].subTitle, QString());
        QCOMPARE(rows[3].delay, qint64(-1));
    }

    // The measured delays come first in rising order, then failed ones (0), then untested ones
    // (-1). So -1, 300, 0, 5, -1, 40 becomes 5, 40, 300, 0, -1, -1. When nothing is measured the
    // order must stay as it was, even with 0 and -1 mixed.
    void delayOrder_data() {
        QTest::addColumn<QList<qint64>>("input");
        QTest::addColumn<QList<qint64>>("expected");
        QTest::newRow("measured, failed, untested")
            << QList<qint64>{120, 0, -1, 80} << QList<qint64>{80, 120, 0, -1};
        QTest::newRow("nothing measured keeps order")
            << QList<qint64>{0, -1, 0, -1} << QList<qint64>{0, -1, 0, -1};
        QTest::newRow("mixed") << QList<qint64>{-1, 300, 0, 5, -1, 40}
                               << QList<qint64>{5, 40, 300, 0, -1, -1};
    }
    void delayOrder() {
        QFETCH(QList<qint64>, input);
        QFETCH(QList<qint64>, expected);
        std::vector<std::pair<QString, ProxyEntry>> entries;
        QStringList members;
        for (qsizetype i = 0; i < input.size(); ++i) {
            const QString name = QStringLiteral("n%1").arg(i);
            members << name;
            // A negative input becomes a node without history, and the row must turn that back
            // into -1.
            entries.emplace_back(
                name, node(name, input[i] < 0 ? std::nullopt : std::optional<qint64>(input[i])));
        }
        showMap(entries);
        _controller->sort(SortType::Delay);
        QCOMPARE(_model->sortType(), SortType::Delay);
        QCOMPARE(delays(_controller->getShowList(group("g", GroupType::Selector, members))),
                 expected);
        // Delays alone cannot show whether two equal rows changed places: 0, -1, 0, -1 looks the
        // same with n0 and n2 swapped. The names can.
        if (expected == input)
            QCOMPARE(names(_controller->getShowList(group("g", GroupType::Selector, members))),
                     members);
    }

    // Capitals sort before small letters because their codes are lower: A is 65, Z is 90, a is 97
    // and b is 98. Hence Zulu stands before alpha. The map is empty, which also shows that members
    // without an entry still get rows.
    void nameOrderComparesCodeUnits() {
        showMap({});
        _controller->sort(SortType::Name);
        const Group members = group("g", GroupType::Selector, {"beta", "Zulu", "alpha", "Alpha"});
        QCOMPARE(names(_controller->getShowList(members)),
                 QStringList({"Alpha", "Zulu", "alpha", "beta"}));
        // Going back to the default order gives the group's own order again, so sorting must touch
        // only the rows and not the member list.
        _controller->sort(SortType::Default);
        QCOMPARE(names(_controller->getShowList(members)),
                 QStringList({"beta", "Zulu", "alpha", "Alpha"}));
    }

    void selectSwitchesTheMember() {
        setMode(Mode::Rule);
        runTask(_controller->getProxies());
        runTask(_controller->select(QStringLiteral("节点选择"), QStringLiteral("死节点")));
        QCOMPARE(_model->groups().front().now, QStringLiteral("死节点"));
        runTask(_controller->select(QStringLiteral("节点选择"), QStringLiteral("活节点")));
        QCOMPARE(_model->groups().front().now, QStringLiteral("活节点"));
        // A name outside the group makes the task fail, and the model must keep the last good
        // choice.
        QVERIFY(
            !failureOf(_controller->select(QStringLiteral("节点选择"), QStringLiteral("无此节点")))
                 .isEmpty());
        QCOMPARE(_model->groups().front().now, QStringLiteral("活节点"));
    }

    // Every member is tested; the shown delays come from the core's history.
    void delayGroupTestsEveryMember() {
        setMode(Mode::Rule);
        runTask(_controller->getProxies());
        // A copy, since delayGroup updates the store and a reference into its groups might not
        // survive that.
        const Group selector = _model->groups().front();
        _web->clearRequests();
        runTask(_controller->delayGroup(selector));
        // Only the presence of requests is checked, not their number, because a test through the
        // dead node never reaches the page.
        QVERIFY(!_web->requestsTo("GET", "/generate_204").empty());
        _controller->sort(SortType::Delay);
        const std::vector<ProxieShow> rows = _controller->getShowList(_model->groups().front());
        const auto live = std::find_if(rows.begin(), rows.end(), [](const ProxieShow& row) {
            return row.name == QStringLiteral("活节点");
        });
        QVERIFY(live != rows.end());
        QVERIFY2(live->delay > 0, qPrintable(QString::number(live->delay)));
        // At least the live node has a measured delay, so sorting by delay must put a measured row
        // on top.
        QVERIFY(rows.front().delay > 0);
        const auto dead = std::find_if(rows.begin(), rows.end(), [](const ProxieShow& row) {
            return row.name == QStringLiteral("死节点");
        });
        // Both 0 for a failed test and -1 for no result are accepted; the dead node just must not
        // show a measured time.
        QVERIFY(dead->delay <= 0);
    }

    // A screen may go while its select or delay test still awaits the core: the
    // work finishes on the module's store without touching the gone controller.
    void workOutlivesItsController() {
        setMode(Mode::Rule);
        runTask(_controller->getProxies());
        const Group selector = _model->groups().front();
        auto controller = std::make_unique<ProxysController>(
            _module->request(), _module->appConfig(), _module->coreConfig(), *_model);
        // A QCoro task starts running when it is called, not when it is awaited. Both operations
        // are therefore already under way when the controller is destroyed below, while the model
        // and the module they work on live on.
        QCoro::Task<void> select =
            controller->select(QStringLiteral("节点选择"), QStringLiteral("死节点"));
        QCoro::Task<void> test = controller->delayGroup(selector);
        controller.reset();
        runTask(std::move(select));
        runTask(std::move(test));
        QCOMPARE(_model->groups().front().now, QStringLiteral("死节点"));
        const auto& live = std::get<Proxy>(_model->proxiesMap().at(QStringLiteral("活节点")));
        QVERIFY(live.history && !live.history->empty());
        QVERIFY(live.history->back().delay > 0);
        // Puts the core back on the live node for the tests that follow.
        runTask(_controller->select(QStringLiteral("节点选择"), QStringLiteral("活节点")));
    }

    // What the screen binds to: one row set per tab, rebuilt once per change of
    // the store, keeping its rows when only the values change.
    void tabsFollowTheStoreOncePerChange() {
        setMode(Mode::Global);
        runTask(_controller->getProxies());
        QCOMPARE(_controller->groupNames(), QStringList({"GLOBAL", QStringLiteral("节点选择")}));
        QCOMPARE(_controller->tabs().size(), 2);
        // Index 1, because GLOBAL takes index 0 in this mode.
        auto* rows = qobject_cast<ProxyRows*>(_controller->tabs().at(1));
        QVERIFY(rows);
        QCOMPARE(rows->group(), QStringLiteral("节点选择"));
        QCOMPARE(rows->rows(), _controller->getShowList(_model->groups().at(1)));
        QCOMPARE(rows->now(), _model->groups().at(1).now);

        // The spies are attached after the first load, so they count only what the steps below
        // cause.
        QSignalSpy resets(rows, &QAbstractItemModel::modelReset);
        QSignalSpy values(rows, &QAbstractItemModel::dataChanged);
        QSignalSpy tabs(_controller.get(), &ProxysController::tabsChanged);
        _controller->sort(SortType::Name);
        // A new order moves rows, which is announced as a single reset.
        QCOMPARE(resets.count(), 1);
        QCOMPARE(rows->rows(), _controller->getShowList(_model->groups().at(1)));
        runTask(_controller->delayGroup(_model->groups().at(1)));
        // The rows are sorted by name, so new delays do not move them and no second reset may
        // come. At most one dataChanged is allowed, and none is fine if no shown value differs.
        // The set of tabs stays the same, so tabsChanged is silent.
        QCOMPARE(resets.count(), 1);
        QVERIFY(values.count() <= 1);
        QCOMPARE(tabs.count(), 0);

        setMode(Mode::Rule);
        runTask(_controller->getProxies());
        // Leaving Global mode drops the GLOBAL tab, and this is the one change here that alters
        // the set of tabs.
        QCOMPARE(tabs.count(), 1);
        QCOMPARE(_controller->groupNames(), QStringList({QStringLiteral("节点选择")}));
        _controller->sort(SortType::Default);
    }

    // The number is shown only for a measured node: 95 gives 95, a failed test gives dots and an
    // untested node gives nothing. DelayRole still returns the raw value in all three cases.
    void delaySuffix_data() {
        QTest::addColumn<qint64>("delay");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("failed") << qint64(0) << QStringLiteral("...");
        QTest::newRow("untested") << qint64(-1) << QString();
        QTest::newRow("measured") << qint64(95) << QStringLiteral("95");
    }
    void delaySuffix() {
        QFETCH(qint64, delay);
        QFETCH(QString, suffix);
        ProxyRows rows;
        rows.show("g", "n", {ProxieShow{"n", "Socks5", delay}});
        QCOMPARE(rows.data(rows.index(0), ProxyRows::SuffixRole).toString(), suffix);
        QCOMPARE(rows.data(rows.index(0), ProxyRows::DelayRole).toLongLong(), delay);
    }

    // The screen's entry points do nothing without groups or while a test runs.
    void testDelayNeedsAGroupAndRunsOneAtATime() {
        ProxysModel empty;
        ProxysController idle(_module->request(), _module->appConfig(), _module->coreConfig(),
                              empty);
        // Index 0 does not exist in an empty model, so the call must return without marking a test
        // as running.
        idle.testDelay(0);
        QVERIFY(!idle.testing());

        setMode(Mode::Rule);
        runTask(_controller->getProxies());
        QSignalSpy testing(_controller.get(), &ProxysController::testingChanged);
        _controller->testDelay(0);
        QVERIFY(_controller->testing());
        // Ignored, because the first test is still running. That is why the flag changes exactly
        // twice, once to true and once to false; a second run would add to the count.
        _controller->testDelay(0);
        QTRY_VERIFY_WITH_TIMEOUT(!_controller->testing(), patience);
        QCOMPARE(testing.count(), 2);
    }

    void cleanupTestCase() {
        // Goes from user to used: the controller works on the model and on the module's objects,
        // so it is dropped first and the module last. The SOCKS5 process is then killed and waited
        // for, so it is not still running when its QProcess is destroyed.
        _controller.reset();
        _model.reset();
        _module.reset();
        _microsocks.kill();
        _microsocks.waitForFinished();
    }
};

QTEST_GUILESS_MAIN(ProxysControllerTest)
#include "proxys_controller_test.moc"
