#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

namespace pelora {

// Written before the client points the desktop's proxy at itself and removed
// once a clear has succeeded, so that a run which dies in between can be found
// and mended by the watchdog or the next start.
struct ProxyRecoveryRecord {
    qint64 pid = 0; // the client that set the proxy
    QString host;
    quint16 port = 0;
    QJsonObject replaced; // SystemProxy::readReplaced() before the set
};

// The record's place in the application's home directory.
QString proxyRecoveryRecordPath(const QString& homeDir);

// None when there is no record. Throws with the path when it cannot be read or
// holds no valid address.
std::optional<ProxyRecoveryRecord> readProxyRecoveryRecord(const QString& path);
// Complete on disk (file and directory entry) when it returns; throws otherwise.
void writeProxyRecoveryRecord(const QString& path, const ProxyRecoveryRecord& record);
// Throws when a record is there and cannot be removed.
void removeProxyRecoveryRecord(const QString& path);

} // namespace pelora
