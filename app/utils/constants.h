#pragma once

#include "utils/set_once.h"

#include <QString>

namespace pelora {

// Values fixed by start-up and read everywhere afterwards.
class Constants {
public:
    Constants() = delete;

    static constexpr bool isDesktop = true;

    static SetOnce<QString> apiUrl;     // account service base URL; empty when none answered
    static SetOnce<QString> homeDir;    // application-support directory, every file lives here
    static SetOnce<QString> rustAddr;   // core controller "host:port" as the core returned it
    static SetOnce<QString> rustSecret; // this run's controller credential, sent as a bearer token

    // Base information: built-in defaults until the service sends its own.
    static QString appName;
    static QString latestVersion;
    static QString updateUrl;
    static QString website;
    static QString kfUrl;

    static const QString siteUrl;
    static const QString versionCode; // the program's own version number
    static const QString urlScheme;

    static void resetForTests();
};

} // namespace pelora
