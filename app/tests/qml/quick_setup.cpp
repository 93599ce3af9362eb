/*
 * Builds the surroundings of the QML tests in a fixed order: environment variables, the service,
 * the core, then the objects that tests import. This happens once, before the first engine. Each
 * engine then gets a new AppModule, and a system proxy left on by the previous one is closed
 * first. The scenario name mostly changes which addresses are handed out, while the service and
 * the core start in every case.
 */
#include "quick_setup.h"

#include "app_module.h"
#include "app_widget.h"
#include "core_fixture.h"
#include "greeting_stub.h"
#include "node_peers.h"
#include "platform/system_proxy.h"
#include "service_process.h"
#include "source/app_config.h"
#include "test_support.h"
#include "traffic_peer.h"
#include "utils/constants.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QFile>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QTcpServer>

using namespace pelora;

namespace {

// A port nothing listens on: taken from the system and released again.
int closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    // Read before close, after which the server no longer reports a port.
    const int port = probe.serverPort();
    probe.close();
    return port;
}

void writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
}

} // namespace

QuickSetup::QuickSetup(QString scenario) : _scenario(std::move(scenario)) {}
// Defined here because the unique_ptr members need the complete types, which the header only
// declares.
QuickSetup::~QuickSetup() = default;

void QuickSetup::applicationAvailable() {
    // Qt Quick Controls takes its style when it is first loaded, so this has to come before any
    // QML.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QCoreApplication::setApplicationName(QStringLiteral("Pelora"));
    QCoreApplication::setApplicationVersion(QStringLiteral("9.8.7"));
    // The system proxy commands and their read-back never reach the real user's settings.
    qputenv("HOME", _home.path().toUtf8());
    qputenv("XDG_DATA_HOME", _dataHome.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", _configHome.path().toUtf8());
    // With this backend GSettings keeps its values in a file under the config directory, here a
    // temporary one, and not in the user's dconf database.
    qputenv("GSETTINGS_BACKEND", "keyfile");

    // Comes before the addresses below, which are built from its base URL.
    _service = std::make_unique<test::ServiceProcess>();
    // "mmdb_down": the GeoIP database comes from an address nothing answers on.
    const QString mmdbServer = _scenario == QLatin1String("mmdb_down")
                                   ? QStringLiteral("http://127.0.0.1:%1").arg(closedPort())
                                   : _service->baseUrl();
    qputenv("PELORA_MMDB_URL", (mmdbServer + QStringLiteral("/mmdb/Country.mmdb")).toUtf8());
    Constants::apiUrl.set(_service->baseUrl());
    // startCore reads this variable back for NodePeers, so the url-test group measures with the
    // same page.
    if (_scenario == QLatin1String("nodes"))
        qputenv("PELORA_DELAY_TEST_URL",
                (_service->baseUrl() + QStringLiteral("/generate_204")).toUtf8());
    // As if the service announced this very version: no update prompt.
    Constants::latestVersion = Constants::versionCode;

    const QString home = _dataHome.path() + QStringLiteral("/Pelora");
    startCore(home);

    // Written after the core has started but before the first engine, so the broken file is there
    // when the first AppModule is built.
    if (_scenario == QLatin1String("broken_cfm"))
        writeFile(home + QStringLiteral("/cfm.json"), "{ this is not json");

    applyAppearance();
    // Registered before any engine exists, so that test files can import PeloraTest. The objects
    // stay owned by this class.
    _support = std::make_unique<test::TestSupport>();
    qmlRegisterSingletonInstance("PeloraTest", 1, 0, "TestSupport", _support.get());
    if (_scenario == QLatin1String("traffic")) {
        _traffic = std::make_unique<test::TrafficPeer>();
        qmlRegisterSingletonInstance("PeloraTest", 1, 0, "TrafficPeer", _traffic.get());
    }
}

void QuickSetup::startCore(const QString& home) {
    const QString listening = test::launchCore(home);
    // The core is already running in every branch. Only the address given to the client differs,
    // and here it leads to a closed port.
    if (_scenario == QLatin1String("unreachable")) {
        Constants::rustAddr.set(QStringLiteral("127.0.0.1:%1").arg(closedPort()));
    } else if (_scenario == QLatin1String("core_204")) {
        // The real core always greets with 200; this stand-in answers the other 2xx.
        _fakeCore = std::make_unique<test::GreetingStub>(204);
        Constants::rustAddr.set(QStringLiteral("127.0.0.1:%1").arg(_fakeCore->port()));
    } else if (_scenario == QLatin1String("nodes")) {
        // NodePeers gets the core's real address, while the client gets the relay's and so can be
        // cut off from the core.
        _nodes = std::make_unique<test::NodePeers>(listening,
                                                   qEnvironmentVariable("PELORA_DELAY_TEST_URL"));
        Constants::rustAddr.set(_nodes->relayAddress());
        qmlRegisterSingletonInstance("PeloraTest", 1, 0, "NodePeers", _nodes.get());
    } else {
        Constants::rustAddr.set(listening);
    }
}

// The proxy is closed through the old module, so that has to happen before _module is replaced. On
// the first call there is no module and nothing to close.
void QuickSetup::qmlEngineAvailable(QQmlEngine* engine) {
    prepareEngine(*engine);
    // The previous file's engine is gone by now, and with it every view of its module.
    clearSystemProxy();
    // The new module is built before the assignment destroys the old one, so both exist for a
    // moment.
    _module = std::make_unique<AppModule>();
    _module->attachTo(*engine);
}

// After the last test file no new engine comes to close the proxy, so it is done here.
void QuickSetup::cleanupTestCase() {
    clearSystemProxy();
}

void QuickSetup::clearSystemProxy() {
    // Waits for the coroutine to finish, so the proxy is closed before the module can be replaced.
    if (_module && _module->appConfig().systemProxy())
        QCoro::waitFor(_module->appConfig().closeProxy());
}
