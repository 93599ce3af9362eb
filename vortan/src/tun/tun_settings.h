// The `tun` and `dns` settings: their defaults, so that `{"tun": {"enable": true}}`
// alone is a working TUN mode, and their reading from JSON and YAML.
#pragma once

#include "tun/network_values.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <yaml-cpp/yaml.h>

namespace vortan {

struct TunSettings {
    bool enable = false;
    // Only the system stack is built in; a profile asking for lwip gets it too.
    std::string stack = "system";
    std::string device = "pelora-tun";
    bool auto_route = true;
    bool auto_detect_interface = true;
    std::vector<std::string> dns_hijack = {"any:53"};
    int mtu = 65535;

    bool operator==(const TunSettings&) const = default;
};

struct DnsSettings {
    bool enable = false;
    std::string listen;
    std::string enhanced_mode = "fake-ip";
    std::string fake_ip_range = "198.18.0.1/16";
    std::vector<std::string> nameserver;
    std::vector<std::string> fallback;

    bool operator==(const DnsSettings&) const = default;
};

// A `dns-hijack` entry: `any:53`, `udp://ADDR:53` or `ADDR:53`; IPv4 or IPv6
// (in brackets) addresses. No address means any.
struct HijackTarget {
    std::string address;
    unsigned port = 0;
    bool operator==(const HijackTarget&) const = default;
};
std::optional<HijackTarget> parse_hijack_target(std::string_view text);

nlohmann::json tun_settings_to_json(const TunSettings& tun);

// Apply the members of a `tun` object or map other than `enable` (which the
// core settles), and the `dns` section. Throw std::invalid_argument naming the
// member at fault; nothing is changed then.
TunSettings apply_tun_json(const TunSettings& current, const nlohmann::json& tun);
TunSettings apply_tun_yaml(const TunSettings& current, const YAML::Node& tun);
DnsSettings apply_dns_yaml(const DnsSettings& current, const YAML::Node& dns);

} // namespace vortan
