#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <memory>

namespace pelora {

// The operating system's proxy setting, as far as the client drives it: point the
// SOCKS proxy at the core, or switch every proxy kind off. Both throw with the
// failing command's output.
class SystemProxy {
public:
    virtual ~SystemProxy() = default;

    virtual QCoro::Task<void> set(QString host, quint16 port) = 0;
    virtual QCoro::Task<void> clear() = 0;
    // The settings set() overwrites, as the desktop has them now, in the
    // platform's own terms; kept with the recovery record.
    virtual QCoro::Task<QJsonObject> readReplaced() = 0;
    // Whether the desktop's SOCKS proxy is switched on for this address.
    virtual QCoro::Task<bool> pointsAt(QString host, quint16 port) = 0;
};

// The implementation for the platform the program runs on.
std::unique_ptr<SystemProxy> createPlatformSystemProxy();

} // namespace pelora
