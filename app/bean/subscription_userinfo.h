#pragma once

#include <QString>
#include <optional>

namespace pelora {

// Traffic counters and expiry from a subscription server's "subscription-userinfo" header.
struct SubUserinfo {
    std::optional<qint64> upload{};
    std::optional<qint64> download{};
    std::optional<qint64> total{};
    std::optional<qint64> expire{};

    // Parses "upload=1; download=2; ..."; throws std::runtime_error on a part without "=".
    static SubUserinfo formHString(const QString& text);

    bool operator==(const SubUserinfo&) const = default;
};

} // namespace pelora
