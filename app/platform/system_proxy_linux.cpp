#include "platform/system_proxy_linux.h"

#include "platform/system_proxy_command.h"

#include <QStandardPaths>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace pelora {

namespace {
const QString proxySchema = u"org.gnome.system.proxy"_s;

// GVariant text form of a string: single quotes, with quotes and backslashes escaped.
QString gvariantString(const QString& text) {
    QString escaped = text;
    escaped.replace(u'\\', u"\\\\"_s).replace(u'\'', u"\\'"_s);
    return u'\'' + escaped + u'\'';
}

QStringList gsettingsArguments(const QString& schema, const QString& key, const QString& value) {
    return {u"set"_s, schema, key, value};
}

QStringList kwriteconfigArguments(const QString& key, const QString& value) {
    return {u"--file"_s, u"kioslaverc"_s, u"--group"_s, u"Proxy Settings"_s, u"--key"_s, key,
            value};
}

// kioslaverc's ProxyType values.
constexpr int kdeNoProxy = 0;
constexpr int kdeManualProxy = 1;
} // namespace

LinuxSystemProxy::LinuxSystemProxy(QString gsettings, QString kwriteconfig)
    : _gsettings(std::move(gsettings)), _kwriteconfig(std::move(kwriteconfig)) {}

LinuxSystemProxy LinuxSystemProxy::fromPath() {
    QString kwriteconfig = QStandardPaths::findExecutable(u"kwriteconfig6"_s);
    if (kwriteconfig.isEmpty())
        kwriteconfig = QStandardPaths::findExecutable(u"kwriteconfig5"_s);
    return {QStandardPaths::findExecutable(u"gsettings"_s), kwriteconfig};
}

void LinuxSystemProxy::requireSomeDesktop() const {
    if (_gsettings.isEmpty() && _kwriteconfig.isEmpty())
        throw std::runtime_error(
            "neither gsettings nor kwriteconfig is installed, the system proxy cannot be changed");
}

QCoro::Task<void> LinuxSystemProxy::gsettings(QString schema, QString key, QString value) {
    co_await runSystemProxyCommand(_gsettings, gsettingsArguments(schema, key, value));
}

QCoro::Task<void> LinuxSystemProxy::kioslaverc(QString key, QString value) {
    co_await runSystemProxyCommand(_kwriteconfig, kwriteconfigArguments(key, value));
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
        co_await kioslaverc(u"socksProxy"_s, u"socks://%1 %2"_s.arg(host).arg(port));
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

} // namespace pelora
