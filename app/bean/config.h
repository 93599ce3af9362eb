#pragma once

#include "bean/type_enum.h"

#include <QString>
#include <optional>

namespace pelora {

struct Tun {
    std::optional<bool> enable{};

    bool operator==(const Tun&) const = default;
};

// The settings a caller may replace through Config::copyWith; absent means "keep".
struct ConfigChanges {
    std::optional<qint64> redirPort{};
    std::optional<qint64> tproxyPort{};
    std::optional<qint64> mixedPort{};
    std::optional<bool> allowLan{};
    std::optional<Mode> mode{};
    std::optional<LogLevel> logLevel{};
    std::optional<bool> ipv6{};
};

// The core's settings: the core's settings reply, the update body and config.yaml.
struct Config {
    std::optional<qint64> mixedPort{};
    std::optional<qint64> redirPort{};
    std::optional<qint64> tproxyPort{};
    std::optional<bool> allowLan{};
    std::optional<Mode> mode{};
    std::optional<LogLevel> logLevel{};
    std::optional<bool> ipv6{};
    std::optional<Tun> tun{};

    static Config defaultConfig();
    // The path of config.yaml in the home directory.
    static QString filePath();
    static bool fileExist();

    // Merges the set fields into config.yaml, keeping every other member of the file.
    // Throws std::runtime_error naming the path and the cause.
    void saveFile() const;
    // Sets the member "secret", the core's controller credential, in config.yaml;
    // the file then becomes readable by the user only. Throws like saveFile.
    static void saveControllerSecret(const QString& secret);

    Config copy() const { return *this; }
    Config copyWith(const ConfigChanges& changes) const;
    std::optional<bool> tunEnable() const;

    bool operator==(const Config&) const = default;
};

} // namespace pelora
