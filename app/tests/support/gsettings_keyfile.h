#pragma once

#include <QString>

namespace pelora::test {

// Puts gsettings on its keyfile backend (a file under XDG_CONFIG_HOME, so a
// TempHome keeps it away from the user's settings); false without gsettings.
bool useKeyfileGsettings();

// What another process reads from, and writes to, the settings backend.
QString gsettingsGet(const QString& schema, const QString& key);
void gsettingsSet(const QString& schema, const QString& key, const QString& value);

} // namespace pelora::test
