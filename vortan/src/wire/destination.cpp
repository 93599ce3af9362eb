/*
 * Renders destinations and raw address bytes as text.
 */
#include "wire/destination.h"

#include <arpa/inet.h>

namespace vortan {

std::string Destination::text() const {
    // A colon in the host marks an IPv6 literal; brackets keep its last group apart from the port.
    if (host.find(':') != std::string::npos)
        return "[" + host + "]:" + std::to_string(port);
    return host + ":" + std::to_string(port);
}

std::string address_text(std::string_view raw) {
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(raw.size() == 4 ? AF_INET : AF_INET6, raw.data(), text, sizeof text);
    return text;
}

} // namespace vortan
