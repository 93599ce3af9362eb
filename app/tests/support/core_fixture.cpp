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
    // Tests run side by side: never the default mixed port. A port free a moment
    // ago may be taken by a test beside this one before the core opens it, so a
    // start that fails tries another.
    Config config = Config::defaultConfig();
    config.mixedPort = freeLocalPort();
    config.saveFile();
    const QString address = QStringLiteral("127.0.0.1:%1").arg(freeLocalPort());
    const QString listening = runTask(CoreControl::startRust(address));
    constexpr int attempts = 5;
    for (int attempt = 1; !runTask(CoreControl::startService()); ++attempt) {
        if (attempt == attempts)
            throw std::runtime_error("the core could not open the ports of " +
                                     homeDir.toStdString() + "/config.yaml (mixed port " +
                                     std::to_string(*config.mixedPort) + ", attempt " +
                                     std::to_string(attempt) + ")");
        config.mixedPort = freeLocalPort();
        config.saveFile();
    }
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
