/*
 * Drives the GNOME and KDE proxy settings by running their command-line tools, one command per
 * key. An empty tool path means that desktop is skipped; when both tools are present, both
 * desktops are written and read. Writing and checking share the same text helpers, so a setting
 * written by set() can later be recognised by plain string comparison. A failing command throws
 * out of the running method: the commands after it are not run, and the keys written before it
 * keep their new values.
 */
#include "platform/system_proxy_linux.h"

#include "platform/system_proxy_command.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace pelora {

namespace {
// Holds the mode; the per-protocol keys live in child schemas, whose names are made by appending
// ".socks" or ".http".
const QString proxySchema = u"org.gnome.system.proxy"_s;

// GVariant text form of a string: single quotes, with quotes and backslashes escaped.
QString gvariantString(const QString& text) {
    // Backslashes are doubled before quotes are escaped; the other way round, the backslash added
    // for a quote would be doubled too. it's becomes 'it\'s'.
    QString escaped = text;
    escaped.replace(u'\\', u"\\\\"_s).replace(u'\'', u"\\'"_s);
    return u'\'' + escaped + u'\'';
}

QStringList gsettingsArguments(const QString& schema, const QString& key, const QString& value) {
    return {u"set"_s, schema, key, value};
}

QStringList kioslavercArguments(const QString& key) {
    return {u"--file"_s, u"kioslaverc"_s, u"--group"_s, u"Proxy Settings"_s, u"--key"_s, key};
}

// kreadconfig comes in the same package as kwriteconfig, with the same suffix.
QString kreadconfigBeside(const QString& kwriteconfig) {
    if (kwriteconfig.isEmpty())
        return {};
    // Only the file name is changed, so the directory and the suffix carry over:
    // /usr/bin/kwriteconfig6 gives /usr/bin/kreadconfig6.
    const QFileInfo writer(kwriteconfig);
    return writer.dir().filePath(writer.fileName().replace(u"kwriteconfig"_s, u"kreadconfig"_s));
}

QString kdeSocksProxy(const QString& host, quint16 port) {
    return u"socks://%1 %2"_s.arg(host).arg(port);
}

// kioslaverc's ProxyType values.
constexpr int kdeNoProxy = 0;
constexpr int kdeManualProxy = 1;
} // namespace

// _kreadconfig is computed from the member, because the parameter has already been moved from.
// This depends on _kwriteconfig being declared before _kreadconfig in the class.
LinuxSystemProxy::LinuxSystemProxy(QString gsettings, QString kwriteconfig)
    : _gsettings(std::move(gsettings)), _kwriteconfig(std::move(kwriteconfig)),
      _kreadconfig(kreadconfigBeside(_kwriteconfig)) {}

LinuxSystemProxy LinuxSystemProxy::fromPath() {
    // findExecutable() returns an empty string when nothing is found, which is the value the
    // constructor takes as "skip this desktop". Version 5 is tried only when version 6 is absent.
    QString kwriteconfig = QStandardPaths::findExecutable(u"kwriteconfig6"_s);
    if (kwriteconfig.isEmpty())
        kwriteconfig = QStandardPaths::findExecutable(u"kwriteconfig5"_s);
    return {QStandardPaths::findExecutable(u"gsettings"_s), kwriteconfig};
}

// Without this check, a system with neither tool would pass through both `if` blocks of the
// callers and report success with nothing changed.
void LinuxSystemProxy::requireSomeDesktop() const {
    if (_gsettings.isEmpty() && _kwriteconfig.isEmpty())
        throw std::runtime_error(
            "neither gsettings nor kwriteconfig is installed, the system proxy cannot be changed");
}

QCoro::Task<void> LinuxSystemProxy::gsettings(QString schema, QString key, QString value) {
    co_await runSystemProxyCommand(_gsettings, gsettingsArguments(schema, key, value));
}

QCoro::Task<QString> LinuxSystemProxy::gsettingsValue(QString schema, QString key) {
    const QStringList arguments{u"get"_s, schema, key};
    const QString value = co_await runSystemProxyCommand(_gsettings, arguments);
    co_return value;
}

QCoro::Task<void> LinuxSystemProxy::kioslaverc(QString key, QString value) {
    // The value goes last, after the options: for ProxyType the arguments end in `--key ProxyType
    // 1`.
    const QStringList arguments = kioslavercArguments(key) << value;
    co_await runSystemProxyCommand(_kwriteconfig, arguments);
}

QCoro::Task<QString> LinuxSystemProxy::kioslavercValue(QString key) {
    const QString value = co_await runSystemProxyCommand(_kreadconfig, kioslavercArguments(key));
    co_return value;
}

QCoro::Task<void> LinuxSystemProxy::set(QString host, quint16 port) {
    requireSomeDesktop();
    if (!_gsettings.isEmpty()) {
        // Host and port first, so the mode never points at a half-written proxy.
        co_await gsettings(proxySchema + u".socks"_s, u"host"_s, gvariantString(host));
        co_await gsettings(proxySchema + u".socks"_s, u"port"_s, QString::number(port));
        co_await gsettings(proxySchema, u"mode"_s, gvariantString("manual"));
    }
    if (!_kwriteconfig.isEmpty()) {
        // As with GNOME, the address is written before the type that activates it.
        co_await kioslaverc(u"socksProxy"_s, kdeSocksProxy(host, port));
        co_await kioslaverc(u"ProxyType"_s, QString::number(kdeManualProxy));
    }
}

// Switches the proxies off and leaves every host, port and automatic-configuration
// address where the user had them, so their own settings come back when they
// turn a proxy on again.
QCoro::Task<void> LinuxSystemProxy::clear() {
    requireSomeDesktop();
    if (!_gsettings.isEmpty()) {
        co_await gsettings(proxySchema, u"mode"_s, gvariantString("none"));
        co_await gsettings(proxySchema + u".http"_s, u"enabled"_s, u"false"_s);
    }
    if (!_kwriteconfig.isEmpty())
        co_await kioslaverc(u"ProxyType"_s, QString::number(kdeNoProxy));
}

// Values stay exactly as the tools print them, so GNOME strings keep their quotes: the mode is
// stored as 'manual' with the quotes, the port as plain 7890. A desktop whose tool is missing gets
// no key at all, rather than an empty object.
QCoro::Task<QJsonObject> LinuxSystemProxy::readReplaced() {
    requireSomeDesktop();
    QJsonObject replaced;
    if (!_gsettings.isEmpty()) {
        const QString mode = co_await gsettingsValue(proxySchema, u"mode"_s);
        const QString host = co_await gsettingsValue(proxySchema + u".socks"_s, u"host"_s);
        const QString port = co_await gsettingsValue(proxySchema + u".socks"_s, u"port"_s);
        replaced.insert(
            u"gnome"_s,
            QJsonObject{{u"mode"_s, mode}, {u"socks-host"_s, host}, {u"socks-port"_s, port}});
    }
    if (!_kwriteconfig.isEmpty()) {
        const QString type = co_await kioslavercValue(u"ProxyType"_s);
        const QString socks = co_await kioslavercValue(u"socksProxy"_s);
        replaced.insert(u"kde"_s, QJsonObject{{u"ProxyType"_s, type}, {u"socksProxy"_s, socks}});
    }
    co_return replaced;
}

// One matching desktop is enough. A desktop missing from the record yields an empty object, whose
// values read as empty strings and so match neither 'manual' nor "1". Hosts are compared as text:
// a setting of localhost does not match 127.0.0.1. With no tool installed, this throws through
// readReplaced() instead of returning false.
QCoro::Task<bool> LinuxSystemProxy::pointsAt(QString host, quint16 port) {
    const QJsonObject now = co_await readReplaced();
    const QJsonObject gnome = now.value(u"gnome"_s).toObject();
    const QJsonObject kde = now.value(u"kde"_s).toObject();
    const bool gnomePoints = gnome.value(u"mode"_s).toString() == gvariantString(u"manual"_s) &&
                             gnome.value(u"socks-host"_s).toString() == gvariantString(host) &&
                             gnome.value(u"socks-port"_s).toString() == QString::number(port);
    const bool kdePoints =
        kde.value(u"ProxyType"_s).toString() == QString::number(kdeManualProxy) &&
        kde.value(u"socksProxy"_s).toString() == kdeSocksProxy(host, port);
    co_return gnomePoints || kdePoints;
}

} // namespace pelora
