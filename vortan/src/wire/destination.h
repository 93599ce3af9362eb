// Where a connection or datagram goes: a host name or address literal and a port.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vortan {

struct Destination {
    std::string host; // a name or an address literal (IPv6 without brackets)
    std::uint16_t port = 0;

    // "host:port", with brackets around an IPv6 literal.
    std::string text() const;
    bool operator==(const Destination&) const = default;
};

// The text form of an address as protocols carry it: 4 bytes IPv4, 16 bytes IPv6.
std::string address_text(std::string_view raw);

} // namespace vortan
