// Start-up with a home directory left by an earlier run.
#include "startup_home.h"

#include <QRegularExpression>

using namespace pelora;

class StartupSequenceTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::StartupHome> _home;
    QByteArray _configBefore;

private slots:
    void initTestCase() {
        _home = std::make_unique<test::StartupHome>();
        const QString dir = _home->appDirectory();
        QVERIFY(QDir().mkpath(dir + QStringLiteral("/profiles/nested")));
        QFile stale(dir + QStringLiteral("/profiles/1.yaml"));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("proxies: []\n");
        stale.close();
        _configBefore = "# written by hand\nmixed-port: 7999\nport: 7000\n";
        QFile config(dir + QStringLiteral("/config.yaml"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(_configBefore);
        config.close();

        _home->run();
    }

    void choosesTheServiceAndReadsBaseInformation() {
        QCOMPARE(Constants::apiUrl.get(), _home->service.baseUrl());
        QCOMPARE(Constants::appName, QStringLiteral("测试加速器"));
        QCOMPARE(Constants::latestVersion, QStringLiteral("120701"));
        QCOMPARE(Constants::website, QStringLiteral("null"));
    }

    void homeDirectoryIsTheApplicationDirectory() {
        QCOMPARE(Constants::homeDir.get(), _home->appDirectory());
    }

    void existingConfigIsNotRewritten() {
        QCOMPARE(test::readAll(_home->appDirectory() + QStringLiteral("/config.yaml")),
                 _configBefore);
    }

    void profilesOfTheLastRunAreGone() {
        QVERIFY(!QDir(_home->appDirectory() + QStringLiteral("/profiles")).exists());
    }

    void controllerAnswersOnAPortInRange() {
        const QString address = Constants::rustAddr.get();
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("^127\\.0\\.0\\.1:(\\d+)$")).match(address);
        QVERIFY2(match.hasMatch(), qPrintable(address));
        const int port = match.captured(1).toInt();
        QVERIFY2(port >= 10000 && port <= 19998, qPrintable(address));
        QCOMPARE(test::statusOfGet(QStringLiteral("http://") + address + QStringLiteral("/")), 200);
    }

    void windowIsLaidOutAndShown() {
        QTRY_VERIFY_WITH_TIMEOUT(_home->window.isVisible(), 10000);
        QCOMPARE(_home->window.size(), MainWindow::startSize);
        QCOMPARE(_home->window.minimumSize(), MainWindow::smallestSize);
    }
};

QTEST_MAIN(StartupSequenceTest)
#include "startup_sequence_test.moc"
