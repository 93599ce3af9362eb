#pragma once

#include <QObject>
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

// How this process reaches the core: "fresh", "unreachable", "core_204",
// "broken_cfm", "mmdb_down", "nodes" (through a relay, with proxy nodes on
// loopback) or "traffic" (as "fresh", with traffic through the mixed port);
// defined by each test program.
extern const char* const quickScenario;

// Starts what the screens run against before any QML test: the real service and
// the real core in this process on a fresh home directory. Every test file gets
// an engine of its own and with it a fresh root module. The scenario decides how
// the core is reached.
class QuickSetup : public QObject {
    Q_OBJECT

public:
    QuickSetup();
    ~QuickSetup() override;

public slots:
    void applicationAvailable();
    void qmlEngineAvailable(QQmlEngine* engine);
    void cleanupTestCase();

private:
    void startCore(const QString& home);
    void clearSystemProxy();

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
