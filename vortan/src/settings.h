// The core's general settings: what GET /configs reports and PATCH /configs changes.
#pragma once

#include "log_hub.h"
#include "tun/tun_settings.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <yaml-cpp/yaml.h>

namespace vortan {

enum class Mode { Rule, Global, Direct };

std::string_view mode_name(Mode mode);
// Case-insensitive, as profiles write "rule" and the controller "Rule".
std::optional<Mode> mode_from_text(std::string_view text);

struct Settings {
    int mixed_port = 0;
    int http_port = 0;
    int socks_port = 0;
    int redir_port = 0;
    int tproxy_port = 0;
    bool allow_lan = false;
    std::string bind_address = "*";
    Mode mode = Mode::Rule;
    LogLevel log_level = LogLevel::Info;
    bool ipv6 = false;
    // `tun.enable` says whether the device runs, whatever was asked.
    TunSettings tun;
    DnsSettings dns;
    // Why the last request to enable TUN left it off; empty when none failed.
    std::string tun_error;

    bool operator==(const Settings&) const = default;
};

nlohmann::json settings_to_json(const Settings& settings);

struct SettingsChange {
    Settings settings;
    // What the body asked of the TUN device; applying it is the core's job.
    std::optional<bool> tun_request;
};

// Applies a PATCH body. Null or absent members leave a setting as it is.
// Throws std::invalid_argument naming the offending member.
SettingsChange apply_json_settings(const Settings& current, const nlohmann::json& body);

// Applies the general settings of a YAML document (config.yaml or a profile).
// A member of the wrong kind is skipped and described in `problems`.
SettingsChange apply_yaml_settings(const Settings& current, const YAML::Node& root,
                                   std::vector<std::string>& problems);

} // namespace vortan
