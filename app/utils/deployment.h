#pragma once

#include <QString>
#include <QStringList>
#include <string_view>

namespace pelora::deployment {

// A built-in setting of deployment_settings.h as text.
inline QString builtInText(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The account-service candidates in probe order. PELORA_API_CANDIDATES
// (comma-separated base URLs) replaces the built-in list for development and tests.
QStringList apiCandidates();

// Built-in GeoIP and delay-test addresses. PELORA_MMDB_URL and PELORA_DELAY_TEST_URL
// replace them so that the demo and the tests stay on this machine.
QString defaultMmdbUrl();
QString defaultDelayTestUrl();
QString backupPageUrl();

} // namespace pelora::deployment
