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

// The link is percent-decoded once as a whole, then read as a URI whose query
// values are decoded again with "+" as a blank. A subscription URL that carries
// its own query must therefore be encoded twice to arrive whole.
SubscriptionLink readSubscriptionLink(const QString& link);

} // namespace pelora
