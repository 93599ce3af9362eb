// First start on a machine: no application directory yet.
#include "startup_home.h"

#include <memory>
#include <yaml-cpp/yaml.h>

using namespace pelora;

class StartupFreshHomeTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::StartupHome> _home;

private slots:
    // The check that the directory is absent comes before the run, so whatever the tests find
    // there was made by start-up. The sequence runs once and all tests look at its result.
    void initTestCase() {
        _home = std::make_unique<test::StartupHome>();
        QVERIFY(!QDir(_home->appDirectory()).exists());
        _home->run();
    }

    void defaultConfigIsWritten() {
        const QByteArray text =
            test::readAll(_home->appDirectory() + QStringLiteral("/config.yaml"));
        // Parsing drops YAML comments, so the leading one is checked in the raw text.
        QVERIFY(text.startsWith('#'));
        const YAML::Node config = YAML::Load(text.toStdString());
        QVERIFY(config.IsMap());
        QCOMPARE(config.size(), size_t(2));
        QCOMPARE(config["mixed-port"].as<int>(), 7890);
        QCOMPARE(QString::fromStdString(config["secret"].as<std::string>()),
                 Constants::rustSecret.get());
        // Qt reports the owner's rights twice, as Owner and as User, when the current user owns
        // the file. The four flags together mean mode 0600.
        QCOMPARE(QFile::permissions(_home->appDirectory() + QStringLiteral("/config.yaml")),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    }

    void controllerAnswersWithTheSecretOnly() {
        const QString url = QStringLiteral("http://") + Constants::rustAddr.get() + u'/';
        QCOMPARE(test::statusOf(url, "GET", test::bearer()), 200);
        QCOMPARE(test::statusOf(url), 401);
    }
};

QTEST_MAIN(StartupFreshHomeTest)
#include "startup_fresh_home_test.moc"
