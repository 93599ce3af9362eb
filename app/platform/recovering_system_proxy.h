#pragma once

#include "platform/proxy_watchdog.h"
#include "platform/system_proxy.h"

#include <functional>
#include <memory>

namespace pelora {

// The desktop's proxy as the client drives it, with crash recovery around it: a
// set is preceded by a recovery record and a running watchdog; a clear that has
// succeeded removes the record and ends the watchdog. A client that dies in
// between leaves both behind, and either of them switches the proxy off.
class RecoveringSystemProxy : public SystemProxy {
public:
    // `recordPath` is asked for at each set and clear: the home directory is
    // fixed later than the client's stores are made.
    RecoveringSystemProxy(std::unique_ptr<SystemProxy> desktop, std::function<QString()> recordPath,
                          QString watchdogProgram);

    QCoro::Task<void> set(QString host, quint16 port) override;
    QCoro::Task<void> clear() override;
    QCoro::Task<QJsonObject> readReplaced() override;
    QCoro::Task<bool> pointsAt(QString host, quint16 port) override;

private:
    std::unique_ptr<SystemProxy> _desktop;
    std::function<QString()> _recordPath;
    ProxyWatchdog _watchdog;
};

// The watchdog program installed beside the running one.
QString proxyWatchdogProgram();

} // namespace pelora
