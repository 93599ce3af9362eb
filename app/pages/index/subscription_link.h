#pragma once

#include <QString>
#include <optional>

namespace pelora {

// What a link of the program's URL scheme asks for.
struct SubscriptionLink {
    enum class Kind {
        // Not a link of ours, another host, or not readable as a URI: say nothing.
        Ignored,
        // Ours, but without a subscription URL: tell the user.
        Malformed,
        Subscription,
    };
    Kind kind = Kind::Ignored;
    QString url{};
    // "" lets the download choose the name.
    QString name{};

    bool operator==(const SubscriptionLink&) const = default;
};

// The link is read as a URI and its query split at "&" before any value is
// decoded, with "+" as a blank; a value encoded twice is decoded twice. So a
// subscription URL with its own query arrives whole whether the page encoded it
// once or twice.
SubscriptionLink readSubscriptionLink(const QString& link);

} // namespace pelora
