#include "utils/constants.h"

#include "deployment_settings.h"

namespace pelora {

namespace {
QString fromView(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}
} // namespace

SetOnce<QString> Constants::apiUrl{"Constants.apiUrl"};
SetOnce<QString> Constants::homeDir{"Constants.homeDir"};
SetOnce<QString> Constants::rustAddr{"Constants.rustAddr"};

QString Constants::appName = fromView(deployment::builtin::defaultAppName);
QString Constants::latestVersion = fromView(deployment::builtin::defaultLatestVersion);
QString Constants::updateUrl = fromView(deployment::builtin::defaultUpdateUrl);
QString Constants::website = fromView(deployment::builtin::defaultWebsite);
QString Constants::kfUrl = fromView(deployment::builtin::defaultKfUrl);

const QString Constants::siteUrl = fromView(deployment::builtin::siteUrl);
const QString Constants::versionCode = fromView(deployment::builtin::versionCode);
const QString Constants::urlScheme = fromView(deployment::builtin::urlScheme);

void Constants::resetForTests() {
    apiUrl.resetForTests();
    homeDir.resetForTests();
    rustAddr.resetForTests();
    appName = fromView(deployment::builtin::defaultAppName);
    latestVersion = fromView(deployment::builtin::defaultLatestVersion);
    updateUrl = fromView(deployment::builtin::defaultUpdateUrl);
    website = fromView(deployment::builtin::defaultWebsite);
    kfUrl = fromView(deployment::builtin::defaultKfUrl);
}

} // namespace pelora
