/*
 * Answers address lookups from an environment variable if it holds more than blanks, otherwise
 * from the built-in settings; the backup page has no variable. The environment is read again on
 * each call.
 */
#include "utils/deployment.h"

#include "deployment_settings.h"

namespace pelora::deployment {

namespace {
QString overridden(const char* variable, std::string_view builtIn) {
    const QString value = qEnvironmentVariable(variable).trimmed();
    return value.isEmpty() ? builtInText(builtIn) : value;
}
} // namespace

QStringList apiCandidates() {
    const QString override = qEnvironmentVariable("PELORA_API_CANDIDATES");
    QStringList candidates;
    // A blank variable counts as unset. A lone "," is not blank, so it gives an empty list and not
    // the built-in one.
    if (!override.trimmed().isEmpty()) {
        for (const QString& part : override.split(u',', Qt::SkipEmptyParts)) {
            const QString url = part.trimmed();
            if (!url.isEmpty())
                candidates << url;
        }
        return candidates;
    }
    for (std::string_view candidate : builtin::apiCandidates)
        candidates << builtInText(candidate);
    return candidates;
}

QString defaultMmdbUrl() {
    return overridden("PELORA_MMDB_URL", builtin::mmdbUrl);
}

QString defaultDelayTestUrl() {
    return overridden("PELORA_DELAY_TEST_URL", builtin::delayTestUrl);
}

QString backupPageUrl() {
    return builtInText(builtin::backupUrl);
}

} // namespace pelora::deployment
