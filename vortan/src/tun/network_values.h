// Checks of the few values TUN mode hands to the system's network tools: device
// names and the fake range. Free of the core's other parts, so the TUN helper,
// which runs with network rights, checks its requests with the same rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vortan {

// Whether `name` can name a network device: 1 to 15 letters, digits, '-', '_'
// or '.', not starting with '-' or '.'.
bool is_device_name(std::string_view name);

// A whole decimal number from `low` to `high`, nothing else around it.
std::optional<unsigned> parse_decimal(std::string_view text, unsigned low, unsigned high);

// An IPv4 range in CIDR form, as `fake-ip-range` writes it.
struct Ipv4Range {
    std::uint32_t first = 0; // the address written, host order
    int prefix = 0;
};
std::optional<Ipv4Range> parse_ipv4_range(std::string_view text);

} // namespace vortan
