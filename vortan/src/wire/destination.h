// Where a connection or datagram goes: a host name or address literal and a port.
#pragma once

#include <cstdint>
#include <string>

namespace vortan {

struct Destination {
    std::string host; // a name or an address literal (IPv6 without brackets)
    std::uint16_t port = 0;

    // "host:port", with brackets around an IPv6 literal.
    std::string text() const;
    bool operator==(const Destination&) const = default;
};

} // namespace vortan
