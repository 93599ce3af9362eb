/*
 * Wraps the desktop's proxy so that a set leaves enough behind to be undone after a crash. set()
 * goes from the record to the watchdog to the desktop; clear() begins with the desktop, then drops
 * the record and last the watchdog. The two queries go straight to the wrapped proxy.
 */
#include "platform/recovering_system_proxy.h"

#include "platform/proxy_recovery_record.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>

namespace pelora {

RecoveringSystemProxy::RecoveringSystemProxy(std::unique_ptr<SystemProxy> desktop,
                                             std::function<QString()> recordPath,
                                             QString watchdogProgram)
    : _desktop(std::move(desktop)), _recordPath(std::move(recordPath)),
      _watchdog(std::move(watchdogProgram)) {}

QCoro::Task<void> RecoveringSystemProxy::set(QString host, quint16 port) {
    const QString path = _recordPath();
    ProxyRecoveryRecord record{QCoreApplication::applicationPid(), host, port, {}};
    std::optional<ProxyRecoveryRecord> earlier;
    try {
        earlier = readProxyRecoveryRecord(path);
    } catch (const std::exception& error) {
        // An unreadable record counts as none and is overwritten below.
        qWarning().noquote() << error.what();
    }
    // Set twice in one run: what was replaced is still what the user had.
    if (earlier && earlier->pid == record.pid) {
        record.replaced = earlier->replaced;
    } else {
        // No record, or one from another run: what it replaced may be out of date, so the desktop
        // is asked again.
        const QJsonObject replaced = co_await _desktop->readReplaced();
        record.replaced = replaced;
    }
    // Has to succeed before the desktop is touched: if it throws, the proxy setting is still
    // unchanged.
    writeProxyRecoveryRecord(path, record);
    try {
        _watchdog.ensureRunning(path);
    } catch (const std::exception& error) {
        // The record still lets the next start mend a crash.
        qWarning().noquote() << error.what();
    }
    co_await _desktop->set(host, port);
}

QCoro::Task<void> RecoveringSystemProxy::clear() {
    co_await _desktop->clear();
    removeProxyRecoveryRecord(_recordPath());
    // Reached only when the record is gone; an exception from either step above leaves the
    // watchdog running.
    _watchdog.stop();
}

QCoro::Task<QJsonObject> RecoveringSystemProxy::readReplaced() {
    const QJsonObject replaced = co_await _desktop->readReplaced();
    co_return replaced;
}

QCoro::Task<bool> RecoveringSystemProxy::pointsAt(QString host, quint16 port) {
    const bool points = co_await _desktop->pointsAt(host, port);
    co_return points;
}

QString proxyWatchdogProgram() {
    // Built from the executable's own directory, so neither the working directory nor PATH
    // matters.
    return QDir(QCoreApplication::applicationDirPath())
        .filePath(QStringLiteral("pelora-proxy-watchdog"));
}

} // namespace pelora
