// The controller client, the core settings store and the log collector against
// the real core library started in this process.
#include "app_module.h"
#include "bean/record_json.h"
#include "core_fixture.h"
#include "platform/system_proxy_linux.h"
#include "run_task.h"
#include "source/core_config.h"
#include "source/logs_subscription.h"
#include "source/request.h"
#include "temp_home.h"
#include "utils/constants.h"
#include "utils/message_exception.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using namespace pelora;
using namespace pelora::test;

namespace {
// Drives one real core, started once in initTestCase, through the client and stores of a shared
// AppModule. Qt Test runs the slots in the order they are declared, and later ones need the
// profile and its group that helloAndProfileLoad puts into the core. Some tests use the module's
// own CoreConfig, others build a local one on the same Request: what such a store holds ends with
// its test, while the core's mode, selection and log stream are shared. runTask waits for a
// coroutine to finish; effects that come later are polled for, up to the limit below in
// milliseconds.
constexpr int patience = 30000;

// A file that cannot be opened reads as empty text, so a polling check simply goes on until the
// file is there.
QString readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The tests list and select these proxies but send no traffic through them. The names hold Chinese
// characters and a space on purpose, and the order inside the group is the order the listing is
// compared with. GLOBAL is not declared here, yet the listing has it.
const char* const profileYaml = R"(proxies:
  - {name: "香港 01", type: socks5, server: 127.0.0.1, port: 9}
  - {name: "日本 02", type: socks5, server: 127.0.0.1, port: 9}
proxy-groups:
  - {name: "节点选择", type: select, proxies: ["香港 01", "日本 02", DIRECT]}
rules:
  - MATCH,节点选择
)";

// Sets the mode and leaves the other members unset, which setState takes as "keep what is there".
// The two helpers below do the same for their member.
ConfigChanges withMode(Mode mode) {
    ConfigChanges changes;
    changes.mode = mode;
    return changes;
}

ConfigChanges withAllowLan(bool allowLan) {
    ConfigChanges changes;
    changes.allowLan = allowLan;
    return changes;
}

ConfigChanges withLogLevel(LogLevel level) {
    ConfigChanges changes;
    changes.logLevel = level;
    return changes;
}

// Returns a reference into the listing, so the listing must outlive the result; never pass a
// temporary.
const Group& groupIn(const Proxies& listing, const QString& name) {
    static const Group none;
    const auto found = listing.proxies.find(name);
    // std::get would throw for an entry that is a single proxy, so this case gives the empty group
    // just as an unknown name does, and the caller's comparison fails instead.
    if (found == listing.proxies.end() || !std::holds_alternative<Group>(found->second))
        return none;
    return std::get<Group>(found->second);
}
} // namespace

class CoreStoresTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> _home;
    // Declared after _home and so destroyed before it: the directory outlives the module working
    // in it.
    std::unique_ptr<AppModule> _module;
    QString _profilePath;

private slots:
    void initTestCase() {
        _home = std::make_unique<TempHome>();
        // The order matters: the core needs the home directory, and the module is built once the
        // core has been started.
        startCore(_home->appHome());
        _module =
            std::make_unique<AppModule>(std::make_unique<LinuxSystemProxy>(QString(), QString()));
        _profilePath = _home->appHome() + QStringLiteral("/profiles/1.yaml");
        // QFile::open does not create missing directories.
        QDir().mkpath(QFileInfo(_profilePath).absolutePath());
        QFile file(_profilePath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file is flushed and closed when it goes out of scope, so the whole profile is on
        // disk before the next slot loads it.
        file.write(profileYaml);
    }

    void helloAndProfileLoad() {
        Request& request = _module->request();
        QCOMPARE(runTask(request.hello()).status, 200);
        QVERIFY(runTask(request.changeConfig(_profilePath)));
        const std::optional<Proxies> listing = runTask(request.getProxies());
        QVERIFY(listing.has_value());
        QCOMPARE(groupIn(*listing, "GLOBAL").type, GroupType::Selector);
        QCOMPARE(groupIn(*listing, QStringLiteral("节点选择")).all,
                 QStringList({QStringLiteral("香港 01"), QStringLiteral("日本 02"), "DIRECT"}));
    }

    // The name travels percent-encoded and the core finds the group by it.
    void chineseGroupNameReachesTheCore() {
        Request& request = _module->request();
        QVERIFY(
            runTask(request.changeProxy(QStringLiteral("节点选择"), QStringLiteral("日本 02"))));
        const std::optional<Proxies> listing = runTask(request.getProxies());
        QVERIFY(listing.has_value());
        QCOMPARE(groupIn(*listing, QStringLiteral("节点选择")).now, QStringLiteral("日本 02"));
        // Back to the first proxy, so that the switch to 日本 02 in followsTheLogLevel is a real
        // change again.
        QVERIFY(
            runTask(request.changeProxy(QStringLiteral("节点选择"), QStringLiteral("香港 01"))));
    }

    void unknownGroupFailsWithTheCoresStatus() {
        QVERIFY(!failureOf(_module->request().changeProxy(QStringLiteral("无此组"), "DIRECT"))
                     .isEmpty());
    }

    void trafficStreamDelivers() {
        int rates = 0;
        auto stream = _module->request().traffic([&](const NetSpeed& rate) {
            // A failed QVERIFY returns from the lambda only; the rate is then not counted, but the
            // test is already marked as failed.
            QVERIFY(rate.up >= 0 && rate.down >= 0);
            ++rates;
        });
        QTRY_VERIFY_WITH_TIMEOUT(rates >= 1, patience);
        // The callback refers to a local variable, so the stream must not outlive this slot. The
        // check that follows does not wait: cancel() has to end the stream before it returns.
        stream->cancel();
        QVERIFY(stream->isEnded());
    }

    // Until init() nothing is written back; afterwards the file and the core
    // follow one second after a burst of changes, with its last values.
    void writeBackFollowsAfterInit() {
        CoreConfig& core = _module->coreConfig();
        runTask(core.asyncConfig());
        const QString yamlPath = _home->appHome() + QStringLiteral("/config.yaml");
        const QString before = readText(yamlPath);
        core.setState(withMode(Mode::Direct));
        // Longer than the one second of the write-back, so a write that should not happen would
        // have shown by now.
        QTest::qWait(1500);
        QCOMPARE(readText(yamlPath), before);

        core.init();
        // Attached after the Direct change above, so it counts just the three changes that follow.
        QSignalSpy changes(&core, &CoreConfig::vortanChanged);
        core.setState(withMode(Mode::Rule));
        core.setState(withAllowLan(true));
        core.setState(withMode(Mode::Global));
        // The signal comes at once for each change; only the writing is delayed.
        QCOMPARE(changes.count(), 3);
        QTRY_VERIFY_WITH_TIMEOUT(readText(yamlPath).contains("mode: \"Global\""), patience);
        // Needs no wait of its own: the burst ends as Global with allow-lan true, and one write
        // carries both.
        QVERIFY(readText(yamlPath).contains("allow-lan: true"));
        // The expression is evaluated anew at each poll, so every try asks the core again.
        QTRY_COMPARE_WITH_TIMEOUT(runTask(_module->request().getConfigs())->mode,
                                  std::optional<Mode>(Mode::Global), patience);
        QCOMPARE(runTask(_module->request().getConfigs())->allowLan, std::optional<bool>(true));

        // Undoes the burst for the tests that follow on the same core. The wait below also keeps
        // this late write from landing in the middle of another test.
        ConfigChanges both = withMode(Mode::Rule);
        both.allowLan = false;
        core.setState(both);
        QTRY_COMPARE_WITH_TIMEOUT(runTask(_module->request().getConfigs())->mode,
                                  std::optional<Mode>(Mode::Rule), patience);
    }

    // A mode change keeps the tun sub-record the core reported.
    void copyKeepsTun() {
        // init() is not called on this store, so its changes stay in memory and reach neither the
        // file nor the core.
        CoreConfig core(_module->request());
        Config withTun = core.vortan();
        withTun.tun = Tun{true};
        core.setVortan(withTun);
        QVERIFY(core.tunEnable());
        core.setState(withMode(Mode::Global));
        QVERIFY(core.tunEnable());
        QCOMPARE(core.mode(), QStringLiteral("Global"));
        // A record without values reads as off, 0 and empty text, not as the values set before.
        Config bare;
        core.setVortan(bare);
        QCOMPARE(core.tunEnable(), false);
        QCOMPARE(core.mixedPort(), 0);
        QCOMPARE(core.mode(), QString());
    }

    // The core takes the request and keeps TUN off: the store fails with the
    // core's reason, for the screen to show; turning it off again is quiet.
    void tunThatStaysOffSaysWhy() {
        CoreConfig core(_module->request());
        try {
            runTask(core.openTun());
            // QFAIL returns instead of throwing, so the handler below does not swallow it.
            QFAIL("TUN stayed off without a word");
        } catch (const MessageException& error) {
            const QString reason = QStringLiteral("TUN device");
            QVERIFY2(error.message().startsWith(QStringLiteral("Tun模式未能开启: ")) &&
                         error.message().contains(reason),
                     qPrintable(error.message()));
        }
        QCOMPARE(core.tunEnable(), false);
        runTask(core.closeTun());
        QCOMPARE(core.tunEnable(), false);
    }

    void setStateFromQml() {
        CoreConfig core(_module->request());
        core.setStateFromMap({{"mode", "Direct"}, {"logLevel", "warning"}, {"mixedPort", 7899}});
        QCOMPARE(core.mode(), QStringLiteral("Direct"));
        QCOMPARE(core.logLevel(), QStringLiteral("warning"));
        QCOMPARE(core.mixedPort(), 7899);
        // Names of modes are matched with their case: "Direct" is taken above, "rule" is refused.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, core.setStateFromMap({{"mode", "rule"}}));
    }

    void queueKeepsTheLatestThousand() {
        Request& request = _module->request();
        CoreConfig core(request);
        LogsSubscription logs(request, core);
        QSignalSpy added(&logs, &LogsSubscription::entryAdded);
        // Records the queue size as a listener sees it during the signal. The final 1000 proves
        // that the oldest entry is dropped before the signal goes out; dropping it afterwards
        // would show 1001.
        std::size_t sizeSeenByListener = 0;
        connect(&logs, &LogsSubscription::entryAdded, this,
                [&] { sizeSeenByListener = logs.queue().size(); });
        for (int i = 1; i <= 1500; ++i)
            logs.add(LogData{QDateTime::currentDateTime(), LogLevel::info, QString::number(i)});
        QCOMPARE(added.count(), 1500);
        QCOMPARE(logs.queue().size(), std::size_t(1000));
        QCOMPARE(sizeSeenByListener, std::size_t(1000));
        // 1500 entries less the 1000 kept means that 1 to 500 are gone, so 501 is now the oldest.
        QCOMPARE(logs.queue().front().payload, QStringLiteral("501"));
        QCOMPARE(logs.queue().back().payload, QStringLiteral("1500"));
    }

    // No level in the settings asks for "info"; a change of level reconnects at
    // once and keeps what was collected.
    void followsTheLogLevel() {
        Request& request = _module->request();
        CoreConfig core(request);
        core.setVortan(Config{});
        LogsSubscription logs(request, core);
        QSignalSpy resubscribed(&logs, &LogsSubscription::resubscribed);
        logs.startSubLogs();
        QCOMPARE(logs.subscribedLevel(), std::optional<LogLevel>(LogLevel::info));
        QVERIFY(logs.subscription()->url().toString().endsWith("/logs?level=info"));
        // The stream must be open before the proxy is switched, or the log line that the switch
        // causes could be missed.
        QTRY_VERIFY_WITH_TIMEOUT(logs.subscription()->isOpen(), patience);

        const QDateTime before = QDateTime::currentDateTime();
        QVERIFY(
            runTask(request.changeProxy(QStringLiteral("节点选择"), QStringLiteral("日本 02"))));
        QTRY_VERIFY_WITH_TIMEOUT(!logs.queue().empty(), patience);
        QVERIFY(logs.queue().back().time.has_value());
        QVERIFY(*logs.queue().back().time >= before.addSecs(-1));
        const std::size_t collected = logs.queue().size();

        // Kept for comparing addresses only; the object may be gone after the change of level, so
        // it must not be dereferenced.
        const StreamSubscription* infoStream = logs.subscription();
        core.setState(withLogLevel(LogLevel::debug));
        // One signal came from startSubLogs and one from the change of level.
        QCOMPARE(resubscribed.count(), 2);
        QCOMPARE(resubscribed.last().at(0).value<LogLevel>(), LogLevel::debug);
        QVERIFY(logs.subscription() != infoStream);
        QVERIFY(logs.subscription()->url().toString().endsWith("/logs?level=debug"));
        // No event loop has run since the size was taken, so it must match exactly.
        QCOMPARE(logs.queue().size(), collected);

        // Another setting leaves the stream alone.
        core.setState(withAllowLan(false));
        QCOMPARE(resubscribed.count(), 2);

        QTRY_VERIFY_WITH_TIMEOUT(logs.subscription()->isOpen(), patience);
        QVERIFY(
            runTask(request.changeProxy(QStringLiteral("节点选择"), QStringLiteral("香港 01"))));
        // The old entries are still there, so only growth shows that the new stream delivers.
        QTRY_VERIFY_WITH_TIMEOUT(logs.queue().size() > collected, patience);

        logs.dispose();
        QCOMPARE(logs.subscription(), nullptr);
        // After dispose() the store still changes, but the collector no longer reacts: the count
        // stays at 2.
        core.setState(withLogLevel(LogLevel::error));
        QCOMPARE(resubscribed.count(), 2);
    }

    void cleanupTestCase() { _module.reset(); }
};

QTEST_GUILESS_MAIN(CoreStoresTest)
#include "core_stores_test.moc"
