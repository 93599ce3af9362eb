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

private:
    QCoro::Task<QStringList> enabledServices();
};

} // namespace pelora

#endif
