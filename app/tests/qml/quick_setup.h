#pragma once

#include <QObject>
#include <QTemporaryDir>
#include <memory>

class QQmlEngine;

namespace pelora {
class AppModule;
namespace test {
class GreetingStub;
class ServiceProcess;
class TestSupport;
} // namespace test
} // namespace pelora

// Starts what the screens run against before any QML test: the real service, the
// real core in this process on a fresh home directory, the root module with its
// stores, and the frame's QML types. The scenario decides how the core is reached.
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
    void startCore();

    QTemporaryDir _home;
    QTemporaryDir _dataHome;
    QTemporaryDir _configHome;
    std::unique_ptr<pelora::test::ServiceProcess> _service;
    std::unique_ptr<pelora::test::GreetingStub> _fakeCore;
    std::unique_ptr<pelora::AppModule> _module;
    std::unique_ptr<pelora::test::TestSupport> _support;
};
