// One client per user: a later start hands its arguments over and ends; a lock
// and a socket left by a killed instance do not block the next start; the real
// program's second start touches none of the user's files.
#include "platform/single_instance.h"

#include <QApplication>
#include <QDir>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <future>

using namespace pelora;

namespace {
constexpr int patience = 30000;
constexpr auto holdOption = "--hold";

// A later start, on a thread of its own as it would be in a process of its own:
// the hand-over waits for this thread's event loop to answer.
std::future<SingleInstance::Claim> startLater(const QString& directory,
                                              const QStringList& arguments) {
    return std::async(std::launch::async, [directory, arguments] {
        SingleInstance later(directory);
        return later.claim(arguments);
    });
}

// This test program again, holding the instance in `directory` and printing what
// it is handed.
struct Holder {
    QProcess process;

    explicit Holder(const QString& directory, const QProcessEnvironment& environment = {}) {
        if (!environment.isEmpty())
            process.setProcessEnvironment(environment);
        process.start(QCoreApplication::applicationFilePath(),
                      {QString::fromLatin1(holdOption), directory});
    }
    bool waitUntilHolding() {
        return QTest::qWaitFor(
            [this] {
                process.waitForReadyRead(50);
                return _output.append(process.readAllStandardOutput()).contains("holding");
            },
            patience);
    }
    QByteArray output() { return _output.append(process.readAllStandardOutput()); }
    ~Holder() {
        process.kill();
        process.waitForFinished();
    }

private:
    QByteArray _output;
};

int hold(const QString& directory) {
    SingleInstance instance(directory);
    if (instance.claim({}) != SingleInstance::Claim::First)
        return 2;
    QObject::connect(&instance, &SingleInstance::argumentsReceived,
                     [](const QStringList& arguments) {
                         std::printf("received %s\n", qPrintable(arguments.join(u'|')));
                         std::fflush(stdout);
                     });
    std::puts("holding");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
} // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT

private slots:
    void laterStartHandsItsArgumentsOver() {
        QTemporaryDir runtime;
        SingleInstance first(runtime.path());
        QCOMPARE(first.claim({}), SingleInstance::Claim::First);
        QSignalSpy received(&first, &SingleInstance::argumentsReceived);

        const QStringList arguments{"pelora://install-config?url=a&name=b c", "第二"};
        auto later = startLater(runtime.path(), arguments);
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, patience);
        QCOMPARE(received.front().front().toStringList(), arguments);
        QCOMPARE(later.get(), SingleInstance::Claim::HandedOver);

        // And again: the first keeps listening.
        auto again = startLater(runtime.path(), {});
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 2, patience);
        QCOMPARE(again.get(), SingleInstance::Claim::HandedOver);
    }

    void killedInstanceDoesNotBlockTheNextStart() {
        QTemporaryDir runtime;
        {
            Holder crashed(runtime.path());
            QVERIFY(crashed.waitUntilHolding());
            crashed.process.kill();
            QVERIFY(crashed.process.waitForFinished(patience));
        }
        QVERIFY(!QDir(runtime.path()).entryList(QDir::System | QDir::Files).isEmpty());

        SingleInstance next(runtime.path());
        QCOMPARE(next.claim({}), SingleInstance::Claim::First);
        QSignalSpy received(&next, &SingleInstance::argumentsReceived);
        auto later = startLater(runtime.path(), {"x"});
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, patience);
        QCOMPARE(later.get(), SingleInstance::Claim::HandedOver);
    }

    // Garbage on the socket is dropped without harm to later hand-overs.
    void garbageIsDropped() {
        QTemporaryDir runtime;
        SingleInstance first(runtime.path());
        QCOMPARE(first.claim({}), SingleInstance::Claim::First);
        QSignalSpy received(&first, &SingleInstance::argumentsReceived);
        QLocalSocket stranger;
        stranger.connectToServer(QDir(runtime.path()).filePath("pelora.socket"));
        QVERIFY(stranger.waitForConnected(patience));
        stranger.write(QByteArray(128 * 1024, '\xff'));
        stranger.flush();
        QTRY_VERIFY_WITH_TIMEOUT(stranger.state() == QLocalSocket::UnconnectedState, patience);
        QCOMPARE(received.size(), 0);

        auto later = startLater(runtime.path(), {"y"});
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, patience);
        QCOMPARE(later.get(), SingleInstance::Claim::HandedOver);
    }

    // The program itself: with an instance running, a start with a link hands it
    // over and ends at once, before creating any of its files.
    void secondStartOfTheProgramTouchesNothing() {
        const QString program = qEnvironmentVariable("PELORA_BIN");
        if (program.isEmpty())
            QFAIL("PELORA_BIN names the program under test");
        QTemporaryDir runtime;
        QTemporaryDir home;
        Holder first(runtime.path());
        QVERIFY(first.waitUntilHolding());

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", runtime.path());
        environment.insert("HOME", home.path());
        environment.insert("XDG_DATA_HOME", home.path() + "/data");
        environment.insert("XDG_CONFIG_HOME", home.path() + "/config");
        QTemporaryDir cache;
        environment.insert("XDG_CACHE_HOME", cache.path());
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess second;
        second.setProcessEnvironment(environment);
        const QString link = QStringLiteral("pelora://install-config?url=http%3A%2F%2Fh%2Fs");
        second.start(program, {link});
        QVERIFY(second.waitForFinished(patience));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(first.output().contains("received " + link.toUtf8()), patience);
        QCOMPARE(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());
    }
};

int main(int argc, char* argv[]) {
    if (argc == 3 && qstrcmp(argv[1], holdOption) == 0) {
        QCoreApplication application(argc, argv);
        return hold(QString::fromLocal8Bit(argv[2]));
    }
    QApplication application(argc, argv);
    SingleInstanceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "single_instance_test.moc"
