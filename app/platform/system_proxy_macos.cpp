/*
 * Drives the macOS proxy settings by running networksetup once per network service and option.
 * Every operation first asks for the enabled services, so the list is fresh each time and disabled
 * services are left alone. The commands run one after another; if one throws, the services already
 * handled keep their new state and the rest are not touched. With no enabled service, set() and
 * clear() do nothing and pointsAt() is false.
 */
#include "platform/system_proxy_macos.h"

#ifdef Q_OS_MACOS

#include "platform/system_proxy_command.h"

#include <QMap>

using namespace Qt::StringLiterals;

namespace pelora {

namespace {
// The absolute path keeps the lookup independent of PATH.
const QString networksetup = u"/usr/sbin/networksetup"_s;

// Builds the order networksetup expects: option, service, then values, for example
// -setsocksfirewallproxystate, Wi-Fi, on. A service name with spaces stays one argument, as no
// shell splits it.
QStringList arguments(const QString& option, const QString& service, const QStringList& rest) {
    return QStringList{option, service} + rest;
}

// "Enabled: Yes", "Server: 127.0.0.1", "Port: 7890", ... as a map.
QMap<QString, QString> proxyFields(const QString& output) {
    QMap<QString, QString> fields;
    for (const QString& line : output.split(u'\n', Qt::SkipEmptyParts)) {
        // Splitting at the first colon keeps later ones in the value: "Server: ::1" gives "::1".
        // Lines with no colon, or with nothing before it, are dropped.
        const qsizetype colon = line.indexOf(u':');
        if (colon > 0)
            fields.insert(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    return fields;
}

// The automatic configuration, web, secure web and SOCKS proxies.
const QStringList proxyStateOptions{u"-setautoproxystate"_s, u"-setwebproxystate"_s,
                                    u"-setsecurewebproxystate"_s, u"-setsocksfirewallproxystate"_s};
} // namespace

// The first line of -listallnetworkservices is a note; a leading '*' marks a
// disabled service.
QCoro::Task<QStringList> MacSystemProxy::enabledServices() {
    const QString output =
        co_await runSystemProxyCommand(networksetup, QStringList(u"-listallnetworkservices"_s));
    QStringList lines = output.split(u'\n', Qt::SkipEmptyParts);
    // removeFirst() must not be called on an empty list, which is what empty output gives.
    if (!lines.isEmpty())
        lines.removeFirst();
    QStringList services;
    for (const QString& line : lines) {
        // After the note is removed, the lines "Wi-Fi" and "*Thunderbolt Bridge" yield just
        // "Wi-Fi".
        const QString service = line.trimmed();
        if (!service.isEmpty() && !service.startsWith(u'*'))
            services << service;
    }
    co_return services;
}

QCoro::Task<void> MacSystemProxy::set(QString host, quint16 port) {
    const QStringList services = co_await enabledServices();
    for (const QString& service : services) {
        // The address is stored before the proxy is switched on, so the state command acts on the
        // new server and port.
        co_await runSystemProxyCommand(networksetup,
                                       arguments(u"-setsocksfirewallproxy"_s, service,
                                                 QStringList{host, QString::number(port)}));
        co_await runSystemProxyCommand(networksetup, arguments(u"-setsocksfirewallproxystate"_s,
                                                               service, QStringList(u"on"_s)));
    }
}

QCoro::Task<void> MacSystemProxy::clear() {
    const QStringList services = co_await enabledServices();
    for (const QString& service : services) {
        // Four commands run for each service, so two enabled services take eight. Only the on/off
        // states are sent; no server or port is passed.
        for (const QString& option : proxyStateOptions)
            co_await runSystemProxyCommand(networksetup,
                                           arguments(option, service, QStringList(u"off"_s)));
    }
}

QCoro::Task<QJsonObject> MacSystemProxy::readReplaced() {
    const QStringList services = co_await enabledServices();
    QJsonObject replaced;
    for (const QString& service : services) {
        // This local list hides the arguments() helper inside the loop. Only the SOCKS proxy is
        // read, as it is the one set() writes.
        const QStringList arguments{u"-getsocksfirewallproxy"_s, service};
        const QString socks = co_await runSystemProxyCommand(networksetup, arguments);
        replaced.insert(service, socks);
    }
    co_return replaced;
}

// Parses the raw text kept by readReplaced() and returns at the first service with all three
// fields matching; the other services may differ. A field missing from the output reads as an
// empty string and fails the comparison.
QCoro::Task<bool> MacSystemProxy::pointsAt(QString host, quint16 port) {
    const QJsonObject now = co_await readReplaced();
    for (auto service = now.begin(); service != now.end(); ++service) {
        const QMap<QString, QString> fields = proxyFields(service.value().toString());
        if (fields.value(u"Enabled"_s) == u"Yes"_s && fields.value(u"Server"_s) == host &&
            fields.value(u"Port"_s) == QString::number(port))
            co_return true;
    }
    co_return false;
}

} // namespace pelora

#endif
