#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

class QQmlEngine;

namespace pelora {
class AppModule;
namespace test {
class GreetingStub;
class NodePeers;
class ServiceProcess;
class TestSupport;
class TrafficPeer;
} // namespace test
} // namespace pelora

// Starts what the screens run against before any QML test: the real service and
// the real core in this process on a fresh home directory. Every test file gets
// an engine of its own and with it a fresh root module. The scenario decides how
// the core is reached: directly ("fresh"), not at all ("unreachable"), through
// a stand-in with a wrong answer ("core_204"), after a broken saved state
// ("broken_cfm"), without the GeoIP server ("mmdb_down"), through a relay with
// proxy nodes on loopback ("nodes"), or directly with traffic through the mixed
// port ("traffic").
inline const QStringList quickScenarios = {
    QStringLiteral("fresh"),      QStringLiteral("unreachable"), QStringLiteral("core_204"),
    QStringLiteral("broken_cfm"), QStringLiteral("mmdb_down"),   QStringLiteral("nodes"),
    QStringLiteral("traffic")};

class QuickSetup : public QObject {
    Q_OBJECT

public:
    explicit QuickSetup(QString scenario);
    ~QuickSetup() override;

public slots:
    void applicationAvailable();
    void qmlEngineAvailable(QQmlEngine* engine);
    void cleanupTestCase();

private:
    void startCore(const QString& home);
    void clearSystemProxy();

    QString _scenario;
    QTemporaryDir _home;
    QTemporaryDir _dataHome;
    QTemporaryDir _configHome;
    std::unique_ptr<pelora::test::ServiceProcess> _service;
    std::unique_ptr<pelora::test::GreetingStub> _fakeCore;
    std::unique_ptr<pelora::test::NodePeers> _nodes;
    std::unique_ptr<pelora::AppModule> _module;
    std::unique_ptr<pelora::test::TestSupport> _support;
    std::unique_ptr<pelora::test::TrafficPeer> _traffic;
};
