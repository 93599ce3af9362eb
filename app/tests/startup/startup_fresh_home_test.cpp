// First start on a machine: no application directory yet.
#include "startup_home.h"

#include <yaml-cpp/yaml.h>

using namespace pelora;

class StartupFreshHomeTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::StartupHome> _home;

private slots:
    void initTestCase() {
        _home = std::make_unique<test::StartupHome>();
        QVERIFY(!QDir(_home->appDirectory()).exists());
        _home->run();
    }

    void defaultConfigIsWritten() {
        const QByteArray text =
            test::readAll(_home->appDirectory() + QStringLiteral("/config.yaml"));
        QVERIFY(text.startsWith('#'));
        const YAML::Node config = YAML::Load(text.toStdString());
        QVERIFY(config.IsMap());
        QCOMPARE(config.size(), size_t(1));
        QCOMPARE(config["mixed-port"].as<int>(), 7890);
    }

    void controllerAnswers() {
        QCOMPARE(test::statusOfGet(QStringLiteral("http://") + Constants::rustAddr.get() +
                                   QStringLiteral("/")),
                 200);
    }
};

QTEST_MAIN(StartupFreshHomeTest)
#include "startup_fresh_home_test.moc"
