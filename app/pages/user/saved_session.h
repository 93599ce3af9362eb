#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>

namespace pelora {

// The saved login `user.dat` in the home directory: one compact JSON object with
// "token", "uid", "sublink" and "expire_in" in this order, readable by its owner only.
class SavedSession {
public:
    SavedSession() = delete;

    // The home directory followed by "/user.dat", worked out on first use.
    static const QString& path();

    static bool exists();
    // The decoded object; throws when the file cannot be read or is not a JSON object.
    static nlohmann::json read();
    // Replaces the whole file atomically from the session values; throws on failure.
    static void write(const QString& token, qint64 uid, const QString& sublink,
                      const QString& expireIn);
    static void remove();

    // The "token" member, which must be a string; throws otherwise.
    static QString tokenOf(const nlohmann::json& saved);
};

} // namespace pelora
