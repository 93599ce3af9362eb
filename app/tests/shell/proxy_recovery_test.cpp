// Crash recovery of the desktop's proxy, with real processes and the real
// gsettings under a keyfile backend: a client (this program again, built from the
// client's own parts) sets the proxy; killed alone, its watchdog switches the
// proxy off; killed with its watchdog, the next start of the real program does so
// before going further; "退出" and SIGTERM leave nothing behind; a record whose
// address the desktop no longer points at leaves the user's setting alone.
#include "app_module.h"
#include "app_widget.h"
#include "bean/config.h"
#include "gsettings_keyfile.h"
#include "pages/index/index_module.h"
#include "pages/index/tray_controller.h"
#include "platform/main_window.h"
#include "platform/proxy_recovery.h"
#include "platform/proxy_recovery_record.h"
#include "platform/system_proxy_linux.h"
#include "platform/termination_signals.h"
#include "run_task.h"
#include "source/app_config.h"
#include "source/core_config.h"
#include "temp_home.h"
#include "utils/constants.h"
#include "utils/detached_task.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>

using namespace pelora;
using namespace pelora::test;

namespace {
// Milliseconds, as an upper bound: the waits end as soon as their condition holds.
constexpr int patience = 30000;
constexpr auto clientOption = "--client";
constexpr quint16 clientPort = 17891;
const QString schema = QStringLiteral("org.gnome.system.proxy");

// gsettings prints strings in GVariant notation, so the quotes belong to the value: 'none' and not
// none.
QString proxyMode() {
    return gsettingsGet(schema, QStringLiteral("mode"));
}

// The client's home directory, as the real program finds it.
QString clientHome() {
    // Has to agree with runClient(): Qt forms AppDataLocation from the data home and the
    // application name, which is set to "Pelora" there. With another name the tests would look for
    // the record in the wrong directory.
    return QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath(QStringLiteral("Pelora"));
}

QString recordPath() {
    return proxyRecoveryRecordPath(clientHome());
}

// Live (not zombie) watchdog processes started for `client`.
QList<qint64> watchdogsOf(qint64 client) {
    QList<qint64> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        // A process may end between the listing and this open; it is then skipped like the entries
        // that are not numbers.
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> arguments = file.readAll().split('\0');
        // The arguments in cmdline are separated by zero bytes. A zombie's cmdline is empty, which
        // splits into a single item, so the size test drops it and also guards the two accesses.
        if (arguments.size() >= 2 && arguments[0].endsWith("pelora-proxy-watchdog") &&
            arguments[1] == QByteArray::number(client))
            found << pid;
    }
    return found;
}

// Process group and session, from /proc/<pid>/stat.
QPair<qint64, qint64> groupAndSession(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {-1, -1};
    // The name may itself contain blanks or parentheses, so counting starts after the last one.
    // From "42 (a b) S 1 40 39" remains "S 1 40 39": index 2 is the group, 40, and index 3 the
    // session, 39.
    const QByteArray stat = file.readAll();
    // After the parenthesised name: state, ppid, pgrp, session.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return {fields.value(2).toLongLong(), fields.value(3).toLongLong()};
}

// This program again, as a client that sets the proxy on the port given.
struct Client {
    // The process is started by the constructor and killed by the destructor, so a test that
    // returns early from a failed check leaves no client running.
    QProcess process;

    Client() {
        // Only errors go on to the test's own output; standard output stays on the pipe, where
        // waitUntilSet() reads it.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QCoreApplication::applicationFilePath(),
                      {QString::fromLatin1(clientOption), QString::number(clientPort)});
    }
    // The output is gathered across calls because "proxy set" may arrive in pieces. A client that
    // ends early stops the wait at once, and the last check turns that into false.
    bool waitUntilSet() {
        return QTest::qWaitFor(
                   [this] {
                       process.waitForReadyRead(50);
                       _output.append(process.readAllStandardOutput());
                       return _output.contains("proxy set") ||
                              process.state() == QProcess::NotRunning;
                   },
                   patience) &&
               _output.contains("proxy set");
    }
    qint64 pid() const { return process.processId(); }
    ~Client() {
        process.kill();
        process.waitForFinished();
    }

private:
    QByteArray _output;
};

// The client: the real module, desktop shell (tray, "退出") and signal handling,
// without the start-up sequence; a mixed port stands in for the core's answer.
// "exit" on its input chooses the tray's "退出".
int runClient(quint16 port) {
    // Comes before writableLocation(), whose answer contains the application name.
    QCoreApplication::setApplicationName(QStringLiteral("Pelora"));
    // The client has to go on running while its window is hidden.
    QApplication::setQuitOnLastWindowClosed(false);
    const QString home = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(home);
    Constants::homeDir.set(home);
    Constants::rustAddr.set(QStringLiteral("127.0.0.1:9"));

    MainWindow window;
    AppModule module;
    Config config = Config::defaultConfig();
    // The port the proxy is set to: verifySetBy() finds it again in the desktop's settings and in
    // the record.
    config.mixedPort = port;
    module.coreConfig().setVortan(config);
    startDesktopShell(window, module);
    TerminationSignals termination;
    // SIGTERM arrives as a Qt signal and leads to an orderly exit, so the process ends normally
    // with code 0 and is not cut off by the signal.
    QObject::connect(&termination, &TerminationSignals::received, &window,
                     &MainWindow::requestExit);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &window, [&module, &input] {
        // Zeroed, and read with one byte less than its size, so the text is terminated even when
        // 63 bytes arrive.
        char line[64] = {};
        const ssize_t size = ::read(STDIN_FILENO, line, sizeof line - 1);
        // At the end of input the descriptor stays readable, and the notifier would fire without
        // pause if it were left enabled.
        if (size <= 0) {
            input.setEnabled(false);
            return;
        }
        if (QByteArray(line).trimmed() == "exit")
            module.indexModule()
                .trayController()
                .menu()
                ->findChild<QAction*>("exit_app")
                ->trigger();
    });
    // The module is passed as a parameter, which the coroutine's frame holds, rather than captured
    // in the lambda. It outlives the event loop below, in which the coroutine does its work.
    auto openProxy = [](AppModule& app) -> QCoro::Task<void> {
        co_await app.appConfig().openProxy();
        std::puts("proxy set");
        // Standard output is a pipe here and therefore fully buffered; without the flush the test
        // would wait in vain for the line.
        std::fflush(stdout);
    };
    startDetached(openProxy(module), QStringLiteral("setting the proxy"));
    return QCoreApplication::exec();
}

// Accepts the program's first request and never answers it.
struct SilentService {
    QTcpServer server;
    // No port is given, so the system picks a free one; url() reads it back.
    SilentService() { server.listen(QHostAddress::LocalHost); }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()); }
};
} // namespace

// The settings, the home directory and the runtime directory are reached through the environment,
// which the clients and the real program inherit, so the test and its processes see the same
// desktop. Every row starts from a desktop without a proxy and without a record.
class ProxyRecoveryTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> _home;
    std::unique_ptr<QTemporaryDir> _runtime;

    // Removing a record that does not exist merely returns false, so this also serves before the
    // first test and after the last.
    void userHasNoProxy() {
        gsettingsSet(schema, "mode", "'none'");
        gsettingsSet(schema + ".socks", "host", "''");
        gsettingsSet(schema + ".socks", "port", "0");
        QFile::remove(recordPath());
    }

    void verifySetBy(const Client& client) {
        QCOMPARE(proxyMode(), QStringLiteral("'manual'"));
        QCOMPARE(gsettingsGet(schema + ".socks", "port"), QString::number(clientPort));
        const std::optional<ProxyRecoveryRecord> record = readProxyRecoveryRecord(recordPath());
        QVERIFY(record);
        QCOMPARE(record->pid, client.pid());
        QCOMPARE(record->port, clientPort);
        // The record keeps what the client replaced, here the mode set by userHasNoProxy(), with
        // its quotes.
        QCOMPARE(record->replaced.value("gnome").toObject().value("mode").toString(),
                 QStringLiteral("'none'"));
    }

private slots:
    void initTestCase() {
        // Has to come before the first gsettings call and the first child process, so that both
        // use the keyfile backend.
        if (!useKeyfileGsettings())
            QFAIL("gsettings (libglib2.0-bin) is required");
        _home = std::make_unique<TempHome>();
        _runtime = std::make_unique<QTemporaryDir>();
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(_runtime->path()));
    }

    void init() { userHasNoProxy(); }

    // Killed alone, the client's watchdog (in a session of its own) switches the
    // proxy off without any restart, and ends.
    void watchdogSwitchesOffWhenTheClientIsKilled() {
        Client client;
        QVERIFY(client.waitUntilSet());
        verifySetBy(client);
        const QList<qint64> watchdogs = watchdogsOf(client.pid());
        QCOMPARE(watchdogs.size(), 1);
        const auto [clientGroup, clientSession] = groupAndSession(client.pid());
        const auto [watchdogGroup, watchdogSession] = groupAndSession(watchdogs.front());
        // With a group and session of its own, the watchdog is not reached by signals sent to the
        // client's group, nor by the end of its session.
        QVERIFY(watchdogGroup != clientGroup && watchdogSession != clientSession);

        ::kill(pid_t(client.pid()), SIGKILL);
        // No program is started in the meantime, so the change can only come from the watchdog. It
        // is polled because that is another process working at its own pace.
        QTRY_COMPARE_WITH_TIMEOUT(proxyMode(), QStringLiteral("'none'"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(recordPath()), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(watchdogsOf(client.pid()).isEmpty(), 10000);
    }

    // Killed together with its watchdog: the next start of the real program
    // switches the proxy off before its first step, the account service probe.
    void nextStartSwitchesOffBeforeGoingFurther() {
        const QString program = qEnvironmentVariable("PELORA_BIN");
        if (program.isEmpty())
            QFAIL("PELORA_BIN names the program under test");
        {
            Client client;
            QVERIFY(client.waitUntilSet());
            // Looked up while the client lives, and killed before it: in the other order the
            // watchdog could notice the client's death and switch the proxy off itself.
            const QList<qint64> watchdogs = watchdogsOf(client.pid());
            QCOMPARE(watchdogs.size(), 1);
            ::kill(pid_t(watchdogs.front()), SIGKILL);
            ::kill(pid_t(client.pid()), SIGKILL);
            QVERIFY(client.process.waitForFinished(patience));
            QTRY_VERIFY_WITH_TIMEOUT(watchdogsOf(client.pid()).isEmpty(), patience);
        }
        // The starting point the rest depends on: with both dead, the setting and the record are
        // still there for the next start to deal with.
        QCOMPARE(proxyMode(), QStringLiteral("'manual'"));
        QVERIFY(QFile::exists(recordPath()));

        SilentService service;
        QProcess next;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Sends the account service probe to the silent server. Since no answer comes, the program
        // is held at that step while the settings are looked at.
        environment.insert("PELORA_API_CANDIDATES", service.url());
        next.setProcessEnvironment(environment);
        next.setProcessChannelMode(QProcess::ForwardedChannels);
        next.start(program);
        QVERIFY(service.server.waitForNewConnection(patience));
        // Not polled on purpose: the proxy has to be off already when the first connection
        // arrives, not some time later.
        QCOMPARE(proxyMode(), QStringLiteral("'none'"));
        QVERIFY(!QFile::exists(recordPath()));
        // Only the mode is changed by the recovery; the port stays as the dead client left it.
        QCOMPARE(gsettingsGet(schema + ".socks", "port"), QString::number(clientPort));
        next.kill();
        next.waitForFinished(patience);
    }

    void endingLeavesNothingBehind_data() {
        QTest::addColumn<bool>("byTray");
        QTest::newRow("退出") << true;
        QTest::newRow("SIGTERM") << false;
    }

    // The tray's "退出" and SIGTERM end the client with the proxy off, no record
    // and no watchdog.
    void endingLeavesNothingBehind() {
        QFETCH(bool, byTray);
        Client client;
        QVERIFY(client.waitUntilSet());
        verifySetBy(client);
        QCOMPARE(watchdogsOf(client.pid()).size(), 1);
        if (byTray)
            client.process.write("exit\n");
        else
            client.process.terminate();
        QVERIFY(client.process.waitForFinished(patience));
        QCOMPARE(client.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.process.exitCode(), 0);
        // Checked once, without polling: the client itself has to finish the clean-up before it
        // exits.
        QCOMPARE(proxyMode(), QStringLiteral("'none'"));
        QVERIFY(!QFile::exists(recordPath()));
        QVERIFY(watchdogsOf(client.pid()).isEmpty());
    }

    void recordMeetsTheDesktop_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<std::optional<qint64>>("writtenBy");
        QTest::addColumn<ProxyRecovery>("expected");
        // Names the same host and port as the "still ours" row sets on the desktop; the other rows
        // change one thing each.
        const QByteArray ours = "{\"pid\": 4242, \"host\": \"127.0.0.1\", \"port\": 17891}";
        QTest::newRow("still ours")
            << "'manual'"
            << "17891" << ours << std::optional<qint64>() << ProxyRecovery::SwitchedOff;
        QTest::newRow("user's own port")
            << "'manual'"
            << "1080" << ours << std::optional<qint64>() << ProxyRecovery::LeftAlone;
        QTest::newRow("user chose automatic")
            << "'auto'"
            << "17891" << ours << std::optional<qint64>() << ProxyRecovery::LeftAlone;
        // The caller asks for a record written by 4343 while this one names 4242, so nothing is
        // touched although the address matches.
        QTest::newRow("another client's record")
            << "'manual'"
            << "17891" << ours << std::optional<qint64>(4343) << ProxyRecovery::NotOurs;
        // The JSON breaks off in the middle of the pid, so no address can be compared.
        QTest::newRow("unreadable record") << "'manual'"
                                           << "17891" << QByteArray("{\"pid\": 4")
                                           << std::optional<qint64>() << ProxyRecovery::LeftAlone;
        // 83427 is 65536 + 17891: cut down to 16 bits it would equal the desktop's port and pass
        // for a match.
        QTest::newRow("port out of range")
            << "'manual'"
            << "17891" << QByteArray("{\"pid\": 4242, \"host\": \"127.0.0.1\", \"port\": 83427}")
            << std::optional<qint64>() << ProxyRecovery::LeftAlone;
    }

    // Only a desktop still pointing at the dead client's address is switched
    // off; anything the user has set since stays, hosts and ports included.
    void recordMeetsTheDesktop() {
        QFETCH(QString, mode);
        QFETCH(QString, port);
        QFETCH(QByteArray, record);
        QFETCH(std::optional<qint64>, writtenBy);
        QFETCH(ProxyRecovery, expected);
        gsettingsSet(schema + ".socks", "host", "'127.0.0.1'");
        gsettingsSet(schema + ".socks", "port", port);
        // No row expects this value to change; it shows that settings other than the mode are
        // kept.
        gsettingsSet(schema, "autoconfig-url", "'http://wpad.example/proxy.pac'");
        gsettingsSet(schema, "mode", mode);
        QDir().mkpath(clientHome());
        QFile file(recordPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(record);
        // Closing writes the buffered bytes out before the recovery opens the file.
        file.close();

        LinuxSystemProxy desktop(QStandardPaths::findExecutable(QStringLiteral("gsettings")),
                                 QString());
        QCOMPARE(runTask(recoverSystemProxy(desktop, recordPath(), writtenBy)), expected);
        QCOMPARE(proxyMode(),
                 expected == ProxyRecovery::SwitchedOff ? QStringLiteral("'none'") : mode);
        QCOMPARE(gsettingsGet(schema + ".socks", "port"), port);
        QCOMPARE(gsettingsGet(schema, "autoconfig-url"),
                 QStringLiteral("'http://wpad.example/proxy.pac'"));
        // A record that was dealt with is removed, whether the proxy was switched off or left
        // alone. One that belongs to another client stays for that client.
        QCOMPARE(QFile::exists(recordPath()), expected == ProxyRecovery::NotOurs);
    }

    void cleanupTestCase() { userHasNoProxy(); }
};

// Written out instead of QTEST_MAIN because the same program also plays the client. The option is
// looked for before QtTest sees the arguments, since it would reject one it does not know. The
// count of 3 is the program name, the option and the port.
int main(int argc, char* argv[]) {
    if (argc == 3 && qstrcmp(argv[1], clientOption) == 0) {
        QApplication application(argc, argv);
        return runClient(quint16(QByteArray(argv[2]).toUInt()));
    }
    QApplication application(argc, argv);
    ProxyRecoveryTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "proxy_recovery_test.moc"
