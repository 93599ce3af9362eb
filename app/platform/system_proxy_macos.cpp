#include "platform/system_proxy_macos.h"

#ifdef Q_OS_MACOS

#include "platform/system_proxy_command.h"

using namespace Qt::StringLiterals;

namespace pelora {

namespace {
const QString networksetup = u"/usr/sbin/networksetup"_s;

QStringList arguments(const QString& option, const QString& service, const QStringList& rest) {
    return QStringList{option, service} + rest;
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
    if (!lines.isEmpty())
        lines.removeFirst();
    QStringList services;
    for (const QString& line : lines) {
        const QString service = line.trimmed();
        if (!service.isEmpty() && !service.startsWith(u'*'))
            services << service;
    }
    co_return services;
}

QCoro::Task<void> MacSystemProxy::set(QString host, quint16 port) {
    const QStringList services = co_await enabledServices();
    for (const QString& service : services) {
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
        for (const QString& option : proxyStateOptions)
            co_await runSystemProxyCommand(networksetup,
                                           arguments(option, service, QStringList(u"off"_s)));
    }
}

} // namespace pelora

#endif
