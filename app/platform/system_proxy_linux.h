#pragma once

#include "platform/system_proxy.h"

#include <QString>

namespace pelora {

// Desktop proxy settings on Linux: GNOME's org.gnome.system.proxy through
// `gsettings`, and KDE's kioslaverc through `kwriteconfig6`/`kwriteconfig5` when
// one of them is installed.
//
// set:   mode 'manual', socks host and port.
// clear: mode 'none', autoconfig-url '', http enabled false, and the host of the
//        http, https and socks proxies emptied with their port 0, so no kind of
//        proxy stays configured behind the mode switch.
class LinuxSystemProxy : public SystemProxy {
public:
    // Empty paths skip that desktop.
    LinuxSystemProxy(QString gsettings, QString kwriteconfig);

    // The tools found on PATH.
    static LinuxSystemProxy fromPath();

    QCoro::Task<void> set(QString host, quint16 port) override;
    QCoro::Task<void> clear() override;

private:
    QCoro::Task<void> gsettings(QString schema, QString key, QString value);
    QCoro::Task<void> kioslaverc(QString key, QString value);
    void requireSomeDesktop() const;

    QString _gsettings;
    QString _kwriteconfig;
};

} // namespace pelora
