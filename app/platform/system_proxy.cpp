/*
 * Picks the system proxy implementation at compile time: networksetup on macOS, gsettings and
 * kwriteconfig on every other platform.
 */
#include "platform/system_proxy.h"

#include "platform/system_proxy_linux.h"
#include "platform/system_proxy_macos.h"

namespace pelora {

std::unique_ptr<SystemProxy> createPlatformSystemProxy() {
#ifdef Q_OS_MACOS
    return std::make_unique<MacSystemProxy>();
#else
    return std::make_unique<LinuxSystemProxy>(LinuxSystemProxy::fromPath());
#endif
}

} // namespace pelora
