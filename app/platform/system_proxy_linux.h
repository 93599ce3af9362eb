#pragma once

#include "platform/system_proxy.h"

#include <QString>

namespace pelora {

// Desktop proxy settings on Linux: GNOME's org.gnome.system.proxy through
// `gsettings`, and KDE's kioslaverc through `kwriteconfig6`/`kwriteconfig5` (read
// back with the `kreadconfig` beside it) when one of them is installed.
//
// set:   mode 'manual', socks host and port.
// clear: mode 'none' and http enabled false; hosts, ports and the automatic
//        configuration address stay as the user had them.
class LinuxSystemProxy : public SystemProxy {
public:
    // Empty paths skip that desktop.
    LinuxSystemProxy(QString gsettings, QString kwriteconfig);

    // The tools found on PATH.
    static LinuxSystemProxy fromPath();

    QCoro::Task<void> set(QString host, quint16 port) override;
    QCoro::Task<void> clear() override;
    // {"gnome": {"mode", "socks-host", "socks-port"}, "kde": {"ProxyType",
    // "socksProxy"}} in each tool's own text, for the desktops present.
    QCoro::Task<QJsonObject> readReplaced() override;
    QCoro::Task<bool> pointsAt(QString host, quint16 port) override;

private:
    QCoro::Task<void> gsettings(QString schema, QString key, QString value);
    QCoro::Task<QString> gsettingsValue(QString schema, QString key);
    QCoro::Task<void> kioslaverc(QString key, QString value);
    QCoro::Task<QString> kioslavercValue(QString key);
    void requireSomeDesktop() const;

    QString _gsettings;
    QString _kwriteconfig;
    QString _kreadconfig;
};

} // namespace pelora
