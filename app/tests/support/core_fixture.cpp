#include "core_fixture.h"

#include "bean/config.h"
#include "core_control.h"
#include "free_port.h"
#include "http_status.h"
#include "run_task.h"
#include "utils/constants.h"

#include <stdexcept>
#include <string>

namespace pelora::test {

QString launchCore(const QString& homeDir) {
    Constants::homeDir.set(homeDir);
    runTask(CoreControl::init());
    if (!runTask(CoreControl::setHomeDir(homeDir)))
        throw std::runtime_error("the core refused the home directory " + homeDir.toStdString());
    // Tests run side by side: never the default mixed port.
    Config config = Config::defaultConfig();
    config.mixedPort = freeLocalPort();
    config.saveFile();
    const QString address = QStringLiteral("127.0.0.1:%1").arg(freeLocalPort());
    const QString listening = runTask(CoreControl::startRust(address));
    if (!runTask(CoreControl::startService()))
        throw std::runtime_error("the core could not open the ports of " + homeDir.toStdString() +
                                 "/config.yaml (mixed port " + std::to_string(*config.mixedPort) +
                                 ")");
    // After the service: it applies config.yaml's settings, TUN's among them.
    keepTunOffTheHost(listening);
    return listening;
}

void startCore(const QString& homeDir) {
    Constants::rustAddr.set(launchCore(homeDir));
}

void keepTunOffTheHost(const QString& controllerAddress) {
    const QByteArray authorization = Constants::rustSecret.isSet()
                                         ? "Bearer " + Constants::rustSecret.get().toUtf8()
                                         : QByteArray();
    // "lo" exists in every network namespace and is no TUN device.
    const int status = statusOf(QStringLiteral("http://%1/configs").arg(controllerAddress), "PATCH",
                                authorization, R"({"tun":{"device":"lo"}})");
    if (status != 204)
        throw std::runtime_error("the core at " + controllerAddress.toStdString() +
                                 " did not take the TUN device name");
}

} // namespace pelora::test
