/*
 * Decides from a recovery record whether the desktop's proxy has to be switched off. The record is
 * read, its writer checked, its address held against the desktop's present setting, and only then
 * is it removed.
 */
#include "platform/proxy_recovery.h"

#include "platform/proxy_recovery_record.h"
#include "platform/system_proxy.h"

#include <QDebug>

namespace pelora {

QCoro::Task<ProxyRecovery> recoverSystemProxy(SystemProxy& proxy, QString recordPath,
                                              std::optional<qint64> writtenBy) {
    std::optional<ProxyRecoveryRecord> record;
    try {
        record = readProxyRecoveryRecord(recordPath);
    } catch (const std::exception& error) {
        // Without an address nothing tells whether the proxy is still ours: keep
        // the user's setting.
        qWarning().noquote() << error.what() << "- removed, the proxy setting is left as it is";
        // Left in place, the unreadable record would stop each later try at the same point.
        removeProxyRecoveryRecord(recordPath);
        co_return ProxyRecovery::LeftAlone;
    }
    if (!record)
        co_return ProxyRecovery::NoRecord;
    // Returns before the desktop is asked, and the file stays for the client that wrote it.
    if (writtenBy && record->pid != *writtenBy)
        co_return ProxyRecovery::NotOurs;
    const bool stillOurs = co_await proxy.pointsAt(record->host, record->port);
    if (stillOurs)
        co_await proxy.clear();
    removeProxyRecoveryRecord(recordPath);
    co_return stillOurs ? ProxyRecovery::SwitchedOff : ProxyRecovery::LeftAlone;
}

} // namespace pelora
