// The one reading of "host:port" texts: CONNECT targets, URLs, Host headers and
// listen addresses all go through it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vortan::wire {

struct Authority {
    std::string host; // without brackets
    std::optional<std::uint16_t> port;
};

// Reads "host", "host:port", "[v6]" and "[v6]:port". Nothing for an empty host, an
// IPv6 literal without brackets (its last group would read as a port), a port that
// is not a number up to 65535, an empty port after ':' or text after ']' that is
// not a port.
std::optional<Authority> parse_authority(std::string_view text);

} // namespace vortan::wire
