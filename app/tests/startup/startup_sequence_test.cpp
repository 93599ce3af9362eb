// Start-up with a home directory left by an earlier run.
#include "source/request.h"
#include "startup_home.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QWebSocket>
#include <memory>
#include <yaml-cpp/yaml.h>

using namespace pelora;

class StartupSequenceTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::StartupHome> _home;
    QByteArray _configBefore;

private slots:
    // Lays out what an earlier run would leave, then starts once for the whole class. Both files
    // are closed before the run so that start-up reads their full content.
    void initTestCase() {
        _home = std::make_unique<test::StartupHome>();
        const QString dir = _home->appDirectory();
        // The nested directory means that clearing the profiles has to remove a tree and not just
        // files.
        QVERIFY(QDir().mkpath(dir + QStringLiteral("/profiles/nested")));
        QFile stale(dir + QStringLiteral("/profiles/1.yaml"));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("proxies: []\n");
        stale.close();
        // Port 7999 differs from the 7890 of a newly written file, so a config replaced by the
        // default would show. The secret stands between two other keys so that its position can be
        // checked afterwards.
        _configBefore =
            "# written by hand\nmixed-port: 7999\nsecret: \"left-by-last-run\"\nport: 7000\n";
        QFile config(dir + QStringLiteral("/config.yaml"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(_configBefore);
        config.close();

        _home->run();
    }

    void choosesTheServiceAndReadsBaseInformation() {
        QCOMPARE(Constants::apiUrl.get(), _home->service.url(QString()));
        QCOMPARE(Constants::appName, QStringLiteral("测试加速器"));
        QCOMPARE(Constants::latestVersion, QStringLiteral("120701"));
        // The scripted service sends only a name and a version, and a member it leaves out is
        // stored as the text "null".
        QCOMPARE(Constants::website, QStringLiteral("null"));
    }

    void homeDirectoryIsTheApplicationDirectory() {
        QCOMPARE(Constants::homeDir.get(), _home->appDirectory());
    }

    void existingConfigKeepsItsSettingsAndGetsAFreshSecret() {
        const QString path = _home->appDirectory() + QStringLiteral("/config.yaml");
        const YAML::Node config = YAML::Load(test::readAll(path).toStdString());
        QVERIFY(config.IsMap());
        QStringList keys;
        for (const auto& member : config)
            keys << QString::fromStdString(member.first.as<std::string>());
        // yaml-cpp walks a map in file order, so this also shows that the secret was replaced in
        // its place and not appended at the end.
        QCOMPARE(keys, (QStringList{"mixed-port", "secret", "port"}));
        QCOMPARE(config["mixed-port"].as<int>(), 7999);
        QCOMPARE(config["port"].as<int>(), 7000);
        const QString secret = QString::fromStdString(config["secret"].as<std::string>());
        QCOMPARE(secret, Constants::rustSecret.get());
        // 64 hexadecimal digits are 32 bytes, which also rules out the old "left-by-last-run".
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(secret).hasMatch(),
                 qPrintable(secret));
        // The file was created by this test with default rights, so start-up has to narrow them to
        // the owner even when the file already exists.
        QCOMPARE(QFile::permissions(path),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    }

    // The allowed status differs by route: 200 where a body comes back, 204 for the two changes.
    // The delays row names no proxies, so nothing is measured.
    void controllerAnswersOnlyRequestsWithThisRunsSecret_data() {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("allowed");
        QTest::newRow("hello") << QByteArray("GET") << QStringLiteral("/") << QByteArray() << 200;
        QTest::newRow("settings") << QByteArray("GET") << QStringLiteral("/configs") << QByteArray()
                                  << 200;
        QTest::newRow("patch") << QByteArray("PATCH") << QStringLiteral("/configs")
                               << QByteArray(R"({"mode":"Global"})") << 204;
        QTest::newRow("proxies") << QByteArray("GET") << QStringLiteral("/proxies") << QByteArray()
                                 << 200;
        QTest::newRow("one proxy")
            << QByteArray("GET") << QStringLiteral("/proxies/DIRECT") << QByteArray() << 200;
        QTest::newRow("select") << QByteArray("PUT") << QStringLiteral("/proxies/GLOBAL")
                                << QByteArray(R"({"name":"DIRECT"})") << 204;
        QTest::newRow("delays") << QByteArray("POST")
                                << QStringLiteral(
                                       "/delays?timeout=500&url=http%3A%2F%2F127.0.0.1%3A1%2F")
                                << QByteArray(R"({"names":[]})") << 200;
    }

    void controllerAnswersOnlyRequestsWithThisRunsSecret() {
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, allowed);
        const QString url = QStringLiteral("http://") + Constants::rustAddr.get() + path;
        // Tried in turn are no header, the last run's secret, an empty token, this run's secret
        // one character short and one too long, and the secret without "Bearer ". The two near
        // misses show that the whole value is compared and not just a beginning.
        for (const QByteArray& wrong :
             {QByteArray(), QByteArray("Bearer left-by-last-run"), QByteArray("Bearer "),
              test::bearer().chopped(1), test::bearer() + '0',
              Constants::rustSecret.get().toUtf8()}) {
            QCOMPARE(test::statusOf(url, verb, wrong, body), 401);
        }
        QCOMPARE(test::statusOf(url, verb, test::bearer(), body), allowed);
    }

    void streamsOpenOnlyWithThisRunsSecret() {
        for (const QString& path :
             {QStringLiteral("/traffic"), QStringLiteral("/logs?level=info")}) {
            // A plain socket that sends no secret. The handshake has to fail, so an error arrives
            // and connected never does.
            QWebSocket refused;
            QSignalSpy refusedError(&refused,
                                    qOverload<QAbstractSocket::SocketError>(&QWebSocket::error));
            // Both spies are attached before open() so that no signal can be missed.
            QSignalSpy refusedOpen(&refused, &QWebSocket::connected);
            refused.open(QUrl(QStringLiteral("ws://") + Constants::rustAddr.get() + path));
            QTRY_VERIFY_WITH_TIMEOUT(!refusedError.isEmpty(), 30000);
            QVERIFY(refusedOpen.isEmpty());
        }
        // Request adds the secret by itself, so its stream opens where the plain socket was
        // refused.
        Request client;
        // Declared before the stream because the callback holds a reference to it; the stream is
        // then destroyed first.
        QList<NetSpeed> frames;
        const auto traffic = client.traffic([&frames](const NetSpeed& frame) { frames << frame; });
        QTRY_VERIFY_WITH_TIMEOUT(!frames.isEmpty(), 30000);
        // Sent while the traffic stream is still held, so an open stream must not block ordinary
        // requests.
        const HttpResponse hello = test::runTask(client.hello());
        QCOMPARE(hello.status, 200);
    }

    void profilesOfTheLastRunAreGone() {
        QVERIFY(!QDir(_home->appDirectory() + QStringLiteral("/profiles")).exists());
    }

    // The range is the one drawControllerPort keeps to, 10000 to 19998. The final request shows
    // that the stored address is the one really listened on.
    void controllerAnswersOnAPortInRange() {
        const QString address = Constants::rustAddr.get();
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("^127\\.0\\.0\\.1:(\\d+)$")).match(address);
        QVERIFY2(match.hasMatch(), qPrintable(address));
        const int port = match.captured(1).toInt();
        QVERIFY2(port >= 10000 && port <= 19998, qPrintable(address));
        QCOMPARE(test::statusOf(QStringLiteral("http://") + address + u'/', "GET", test::bearer()),
                 200);
    }

    void windowIsLaidOutAndShown() {
        // Waits for the window, since it may become visible only after run() has returned.
        QTRY_VERIFY_WITH_TIMEOUT(_home->window.isVisible(), 10000);
        QCOMPARE(_home->window.size(), MainWindow::startSize);
        QCOMPARE(_home->window.minimumSize(), MainWindow::smallestSize);
    }
};

// The start-up home owns a MainWindow, which needs a full GUI application and not just an event
// loop.
QTEST_MAIN(StartupSequenceTest)
#include "startup_sequence_test.moc"
