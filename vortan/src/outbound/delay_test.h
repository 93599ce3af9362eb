// Measures how long an HTTP GET takes through a node, over TLS for https.
#pragma once

#include "asio_prelude.h"
#include "outbound/outbound.h"
#include "profile.h"

#include <optional>
#include <string>

namespace vortan {

struct HttpUrl {
    Destination destination;
    std::string target; // path and query
    bool tls = false;   // https
};

// http:// and https:// URLs; nothing for anything else.
std::optional<HttpUrl> parse_http_url(const std::string& url);

// Milliseconds from the start of the connection to the response header; throws
// OutboundError (or a beast error wrapped in it) on failure.
awaitable<int> measure_http_get(const NodeSpec& node, const HttpUrl& url, bool ipv6,
                                Deadline deadline);

} // namespace vortan
