/*
 * Turns short pieces of text into checked values, giving false or an empty optional when the text
 * breaks a rule. The range parser cuts its input at the slash and gives the tail to the number
 * parser, so prefixes obey the same strict rule as plain numbers.
 */
#include "tun/network_values.h"

#include <arpa/inet.h>
#include <charconv>
#include <string>

namespace vortan {

bool is_device_name(std::string_view name) {
    // A leading '-' would read as an option to the tools that take the name.
    if (name.empty() || name.size() > 15 || name.front() == '-' || name.front() == '.')
        return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

std::optional<unsigned> parse_decimal(std::string_view text, unsigned low, unsigned high) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so "24x" is only caught by comparing
    // `end` with the end of the text.
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value < low ||
        value > high)
        return std::nullopt;
    return value;
}

std::optional<Ipv4Range> parse_ipv4_range(std::string_view text) {
    auto slash = text.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    auto prefix = parse_decimal(text.substr(slash + 1), 8, 28);
    std::string address(text.substr(0, slash));
    in_addr parsed{};
    if (!prefix || inet_pton(AF_INET, address.c_str(), &parsed) != 1)
        return std::nullopt;
    // Host bits are kept, not masked off: a /16 written with a last byte of 1 gives a `first` that
    // ends in 0x01.
    return Ipv4Range{ntohl(parsed.s_addr), static_cast<int>(*prefix)};
}

} // namespace vortan
