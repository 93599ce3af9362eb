/*
 * Holds the storage of the program-wide values and their starting contents. The SetOnce values are
 * created with just a label and get their content later, while the plain texts are filled from the
 * built-in settings as the program loads. resetForTests() returns everything that can change to
 * that state.
 */
#include "utils/constants.h"

#include "deployment_settings.h"
#include "utils/deployment.h"

namespace pelora {

using deployment::builtInText;

SetOnce<QString> Constants::apiUrl{"Constants.apiUrl"};
SetOnce<QString> Constants::homeDir{"Constants.homeDir"};
SetOnce<QString> Constants::rustAddr{"Constants.rustAddr"};
SetOnce<QString> Constants::rustSecret{"Constants.rustSecret"};

QString Constants::appName = builtInText(deployment::builtin::defaultAppName);
QString Constants::latestVersion = builtInText(deployment::builtin::defaultLatestVersion);
QString Constants::updateUrl = builtInText(deployment::builtin::defaultUpdateUrl);
QString Constants::website = builtInText(deployment::builtin::defaultWebsite);
QString Constants::kfUrl = builtInText(deployment::builtin::defaultKfUrl);

const QString Constants::siteUrl = builtInText(deployment::builtin::siteUrl);
const QString Constants::versionCode = builtInText(deployment::builtin::versionCode);
const QString Constants::urlScheme = builtInText(deployment::builtin::urlScheme);

// The const texts are absent because they cannot change. A new changeable member must be added
// here too, with the same default as its definition, or one test's value leaks into the next.
void Constants::resetForTests() {
    apiUrl.resetForTests();
    homeDir.resetForTests();
    rustAddr.resetForTests();
    rustSecret.resetForTests();
    appName = builtInText(deployment::builtin::defaultAppName);
    latestVersion = builtInText(deployment::builtin::defaultLatestVersion);
    updateUrl = builtInText(deployment::builtin::defaultUpdateUrl);
    website = builtInText(deployment::builtin::defaultWebsite);
    kfUrl = builtInText(deployment::builtin::defaultKfUrl);
}

} // namespace pelora
