#pragma once

#include "platform/system_proxy.h"

#include <QtGlobal>

#ifdef Q_OS_MACOS

#include <QStringList>

namespace pelora {

// Proxy settings of every enabled network service through `networksetup`.
class MacSystemProxy : public SystemProxy {
public:
    QCoro::Task<void> set(QString host, quint16 port) override;
    QCoro::Task<void> clear() override;
    // {"<service>": "<-getsocksfirewallproxy output>"} per enabled service.
    QCoro::Task<QJsonObject> readReplaced() override;
    QCoro::Task<bool> pointsAt(QString host, quint16 port) override;

private:
    QCoro::Task<QStringList> enabledServices();
};

} // namespace pelora

#endif
