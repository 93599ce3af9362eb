/*
 * Reads and writes settings by running the gsettings tool once per call and waiting for it. The
 * children inherit this process's environment, so useKeyfileGsettings must run before the first
 * get or set.
 */
#include "gsettings_keyfile.h"

#include <QProcess>
#include <QStandardPaths>

namespace pelora::test {

namespace {
constexpr int patience = 30000;
}

bool useKeyfileGsettings() {
    qputenv("GSETTINGS_BACKEND", "keyfile");
    return !QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty();
}

QString gsettingsGet(const QString& schema, const QString& key) {
    QProcess process;
    process.start(QStringLiteral("gsettings"), {QStringLiteral("get"), schema, key});
    process.waitForFinished(patience);
    // gsettings prints values in GVariant text form, so a string keeps its single quotes.
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

void gsettingsSet(const QString& schema, const QString& key, const QString& value) {
    QProcess process;
    process.start(QStringLiteral("gsettings"), {QStringLiteral("set"), schema, key, value});
    process.waitForFinished(patience);
}

} // namespace pelora::test
