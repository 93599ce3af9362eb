/*
 * Splits an authority text into host and optional port by its shape: bracketed, several colons, or
 * at most one colon. The shared checks on the host and port come after the split, so each shape
 * passes through them.
 */
#include "wire/authority.h"

#include <algorithm>
#include <charconv>

namespace vortan::wire {

namespace {

std::optional<std::uint16_t> parse_port(std::string_view text) {
    // Five digits are enough for 65535 and far too few to overflow `value`.
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first non-digit, so "80x" parses as 80 and only the end check
    // rejects it.
    if (error != std::errc() || end != text.data() + text.size() || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

} // namespace

std::optional<Authority> parse_authority(std::string_view text) {
    Authority authority;
    std::optional<std::string_view> port_text;
    if (text.starts_with('[')) {
        auto close = text.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        authority.host = std::string(text.substr(1, close - 1));
        auto rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':')
                return std::nullopt;
            port_text = rest.substr(1);
        }
    } else if (std::count(text.begin(), text.end(), ':') > 1) {
        return std::nullopt;
    } else {
        auto colon = text.find(':');
        // Without a colon the position is npos, and substr takes the whole text.
        authority.host = std::string(text.substr(0, colon));
        if (colon != std::string_view::npos)
            port_text = text.substr(colon + 1);
    }
    if (authority.host.empty() || authority.host.find_first_of("[] ") != std::string::npos)
        return std::nullopt;
    if (port_text) {
        authority.port = parse_port(*port_text);
        if (!authority.port)
            return std::nullopt;
    }
    return authority;
}

} // namespace vortan::wire
