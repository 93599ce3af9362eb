/*
 * Stores the proxy recovery record as a small JSON file and checks it when reading it back. A
 * write goes to a temporary file that is synced and then renamed over the old record, so that a
 * crash in between does not leave half a record under the real name. Failures to read, write or
 * remove are thrown with the path in the message.
 */
#include "platform/proxy_recovery_record.h"

#include "utils/save_leftovers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace pelora {

namespace {

std::runtime_error recordError(const QString& path, const QString& what) {
    return std::runtime_error(u"proxy recovery record %1: %2"_s.arg(path, what).toStdString());
}

// The rename that put the record in place reaches the disk with its directory.
void syncDirectory(const QString& directory) {
    const int descriptor = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY);
    if (descriptor < 0)
        return;
    ::fsync(descriptor);
    ::close(descriptor);
}

} // namespace

QString proxyRecoveryRecordPath(const QString& homeDir) {
    return QDir(homeDir).filePath(u"proxy-recovery.json"_s);
}

std::optional<ProxyRecoveryRecord> readProxyRecoveryRecord(const QString& path) {
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw recordError(path, u"cannot read: "_s + file.errorString());
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    // Covers broken text too: fromJson() then returns a null document, which is no object either.
    if (!document.isObject())
        throw recordError(path, u"not a JSON object: "_s + parseError.errorString());
    const QJsonObject object = document.object();
    ProxyRecoveryRecord record;
    // A missing pid reads as 0 and is accepted; it equals no running client's pid.
    record.pid = object.value(u"pid"_s).toInteger();
    record.host = object.value(u"host"_s).toString();
    // Kept in 64 bits until the range is checked: narrowed first, 73426 would pass as port 7890. A
    // missing port reads as 0 and is refused.
    const qint64 port = object.value(u"port"_s).toInteger();
    if (record.host.isEmpty() || port < 1 || port > 65535)
        throw recordError(path, u"no valid proxy address"_s);
    record.port = quint16(port);
    record.replaced = object.value(u"replaced"_s).toObject();
    return record;
}

void writeProxyRecoveryRecord(const QString& path, const ProxyRecoveryRecord& record) {
    const QString directory = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(directory))
        throw recordError(path, u"cannot create the directory"_s);
    removeSaveLeftovers(path);
    const QJsonObject object{{u"pid"_s, record.pid},
                             {u"host"_s, record.host},
                             {u"port"_s, int(record.port)},
                             {u"replaced"_s, record.replaced}};
    const QByteArray content = QJsonDocument(object).toJson();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw recordError(path, u"cannot write: "_s + file.errorString());
    // The order matters: flush() empties Qt's buffer into the file, fsync() brings it to the disk,
    // and commit() renames it. Renamed before the sync, the name could outlive a power cut without
    // its content. The first failing step ends the chain, and the uncommitted file is discarded,
    // so an older record stays as it was.
    if (file.write(content) != content.size() || !file.flush() || ::fsync(file.handle()) != 0 ||
        !file.commit())
        throw recordError(path, u"cannot write: "_s + file.errorString());
    syncDirectory(directory);
}

void removeProxyRecoveryRecord(const QString& path) {
    QFile file(path);
    // A missing file counts as success, so a clear without an earlier set passes.
    if (file.exists() && !file.remove())
        throw recordError(path, u"cannot remove: "_s + file.errorString());
}

} // namespace pelora
