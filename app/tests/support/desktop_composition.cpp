/*
 * Settles the surroundings first, then builds the AppModule: the gsettings backend is chosen
 * before any other member exists, and the home directory and controller address are set before
 * AppModule's constructor runs.
 */
#include "desktop_composition.h"

#include "gsettings_keyfile.h"
#include "platform/system_proxy_linux.h"
#include "utils/constants.h"

#include <QStandardPaths>

namespace pelora::test {

DesktopComposition::DesktopComposition() : hasGsettings(useKeyfileGsettings()) {
    Constants::homeDir.set(home.appHome());
    Constants::rustAddr.set(controller.address());
    module = std::make_unique<AppModule>(std::make_unique<LinuxSystemProxy>(
        QStandardPaths::findExecutable(QStringLiteral("gsettings")), QString()));
}

} // namespace pelora::test
