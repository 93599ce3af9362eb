#pragma once

#include "bean/profile.h"

#include <QString>
#include <optional>
#include <vector>

namespace pelora {

// The fields VortanForMeConfig::copyWith may replace; absent means "keep".
struct VortanForMeConfigChanges {
    std::optional<QString> selectedFile{};
    std::optional<std::vector<Profile>> profiles{};
    std::optional<QString> mmdbUrl{};
    std::optional<QString> delayTestUrl{};
    std::optional<bool> tunIf{};
    std::optional<bool> closeConnectionsOnSwitch{};
};

// The client's own settings, stored in cfm.json.
// Invariant kept by copyWith: no profiles and no selection, or selectedFile names a profile.
struct VortanForMeConfig {
    std::optional<QString> selectedFile{};
    std::vector<Profile> profiles{};
    QString mmdbUrl{};
    QString delayTestUrl{};
    std::optional<bool> tunIf{};
    // Whether choosing another member of a Selector group closes the connections
    // that went through the one chosen before; off when absent.
    std::optional<bool> closeConnectionsOnSwitch{};

    static VortanForMeConfig defaultConfig();
    // The path of cfm.json in the home directory.
    static QString filePath();
    // Reads cfm.json (defaults when it does not exist). Throws std::runtime_error naming the
    // file and the problem; the file is never changed by reading.
    static VortanForMeConfig formFile();

    VortanForMeConfig copyWith(const VortanForMeConfigChanges& changes) const;
    // Replaces cfm.json as a whole (temporary file renamed over it), creating parent dirs.
    void saveFile() const;

    bool operator==(const VortanForMeConfig&) const = default;
};

} // namespace pelora
