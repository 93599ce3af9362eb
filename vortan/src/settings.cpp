/*
 * Turns the settings into JSON and builds changed settings from a JSON body or a YAML document.
 * Both apply functions edit a copy of the current settings and return it, so the caller's value
 * stays as it was until the result is taken over. They differ on bad input: the JSON one throws at
 * the first wrong member, so no part of the body takes effect, while the YAML one notes the
 * problem, keeps that setting and goes on. A request to switch TUN is reported apart, in
 * tun_request.
 */
#include "settings.h"

#include "ascii_case.h"

#include <stdexcept>

namespace vortan {

std::string_view mode_name(Mode mode) {
    switch (mode) {
    case Mode::Rule:
        return "Rule";
    case Mode::Global:
        return "Global";
    case Mode::Direct:
        return "Direct";
    }
    return "Rule";
}

std::optional<Mode> mode_from_text(std::string_view text) {
    std::string lower = ascii_lower(text);
    if (lower == "rule")
        return Mode::Rule;
    if (lower == "global")
        return Mode::Global;
    if (lower == "direct")
        return Mode::Direct;
    return std::nullopt;
}

nlohmann::json settings_to_json(const Settings& s) {
    // Each pair starts with a string, so the JSON library builds an object from the list. The dns
    // settings are not part of it.
    return nlohmann::json{
        {"port", s.http_port},
        {"socks-port", s.socks_port},
        {"redir-port", s.redir_port},
        {"tproxy-port", s.tproxy_port},
        {"mixed-port", s.mixed_port},
        {"allow-lan", s.allow_lan},
        {"bind-address", s.bind_address},
        {"mode", mode_name(s.mode)},
        {"log-level", log_level_name(s.log_level)},
        {"ipv6", s.ipv6},
        {"tun", tun_settings_to_json(s.tun)},
        {"tun-error", s.tun_error},
    };
}

namespace {

// The setting kinds, each read from JSON and from YAML with one set of rules.
struct PortField {
    const char* key;
    // A pointer to member lets one loop set whichever port a table row names; a new port needs a
    // row below to be read by both apply functions.
    int Settings::*field;
};
constexpr PortField port_fields[] = {
    {"mixed-port", &Settings::mixed_port},   {"port", &Settings::http_port},
    {"socks-port", &Settings::socks_port},   {"redir-port", &Settings::redir_port},
    {"tproxy-port", &Settings::tproxy_port},
};

struct BoolField {
    const char* key;
    bool Settings::*field;
};
constexpr BoolField bool_fields[] = {{"allow-lan", &Settings::allow_lan},
                                     {"ipv6", &Settings::ipv6}};

// Takes long long so that a value too large for int is seen whole and refused instead of being
// narrowed first. 0 is accepted.
int checked_port(long long value, const char* key) {
    if (value < 0 || value > 65535)
        throw std::invalid_argument(std::string(key) + " must be a port number from 0 to 65535");
    return static_cast<int>(value);
}

std::string invalid_kind(const char* key, const char* expected) {
    return std::string(key) + " must be " + expected;
}

} // namespace

SettingsChange apply_json_settings(const Settings& current, const nlohmann::json& body) {
    if (!body.is_object())
        throw std::invalid_argument("the body must be a JSON object");
    SettingsChange change{current, std::nullopt};
    Settings& s = change.settings;
    auto member = [&](const char* key) -> const nlohmann::json* {
        auto it = body.find(key);
        return it == body.end() || it->is_null() ? nullptr : &*it;
    };
    for (const auto& port : port_fields) {
        if (const auto* value = member(port.key)) {
            // False for 80.0 and for "80" alike. An unsigned number too large for long long turns
            // negative in get() and is then refused by checked_port.
            if (!value->is_number_integer())
                throw std::invalid_argument(invalid_kind(port.key, "a whole number"));
            s.*port.field = checked_port(value->get<long long>(), port.key);
        }
    }
    for (const auto& flag : bool_fields) {
        if (const auto* value = member(flag.key)) {
            if (!value->is_boolean())
                throw std::invalid_argument(invalid_kind(flag.key, "true or false"));
            s.*flag.field = value->get<bool>();
        }
    }
    if (const auto* value = member("bind-address")) {
        if (!value->is_string())
            throw std::invalid_argument(invalid_kind("bind-address", "a text"));
        s.bind_address = value->get<std::string>();
    }
    if (const auto* value = member("mode")) {
        // A value of the wrong type and an unknown name end in the same empty result and so in the
        // same message.
        auto mode = value->is_string() ? mode_from_text(value->get<std::string>()) : std::nullopt;
        if (!mode)
            throw std::invalid_argument(invalid_kind("mode", "one of Rule, Global, Direct"));
        s.mode = *mode;
    }
    if (const auto* value = member("log-level")) {
        auto level =
            value->is_string() ? log_level_from_text(value->get<std::string>()) : std::nullopt;
        if (!level)
            throw std::invalid_argument(
                invalid_kind("log-level", "one of debug, info, warning, error, silent"));
        s.log_level = *level;
    }
    if (const auto* tun = member("tun")) {
        if (!tun->is_object())
            throw std::invalid_argument(invalid_kind("tun", "an object"));
        s.tun = apply_tun_json(s.tun, *tun);
        auto enable = tun->find("enable");
        // tun_request has to tell "not mentioned", which leaves it empty, from an explicit false.
        if (enable != tun->end() && !enable->is_null()) {
            if (!enable->is_boolean())
                throw std::invalid_argument(invalid_kind("tun.enable", "true or false"));
            change.tun_request = enable->get<bool>();
        }
    }
    return change;
}

SettingsChange apply_yaml_settings(const Settings& current, const YAML::Node& root,
                                   std::vector<std::string>& problems) {
    SettingsChange change{current, std::nullopt};
    Settings& s = change.settings;
    if (!root.IsMap())
        return change;
    // Runs `assign` on one member and turns its exceptions into entries of `problems`. An assign
    // must do whatever can throw before it writes, or a bad member would leave a half-made change
    // behind.
    auto read = [&](const char* key, const char* expected, auto&& assign) {
        const auto node = root[key];
        if (!node || node.IsNull())
            return;
        try {
            assign(node);
        } catch (const std::invalid_argument& error) {
            // Already names the member at fault.
            problems.push_back(error.what());
        } catch (const std::exception&) {
            // Reached by a failed YAML conversion or by value() on an empty optional, whose own
            // messages do not name the key. invalid_argument has to be caught before this, as it
            // derives from std::exception.
            problems.push_back(invalid_kind(key, expected));
        }
    };
    for (const auto& port : port_fields) {
        read(port.key, "a port number from 0 to 65535", [&](const YAML::Node& n) {
            s.*port.field = checked_port(n.as<long long>(), port.key);
        });
    }
    for (const auto& flag : bool_fields) {
        read(flag.key, "true or false", [&](const YAML::Node& n) { s.*flag.field = n.as<bool>(); });
    }
    read("bind-address", "a text",
         [&](const YAML::Node& n) { s.bind_address = n.as<std::string>(); });
    read("mode", "one of rule, global, direct",
         [&](const YAML::Node& n) { s.mode = mode_from_text(n.as<std::string>()).value(); });
    read("log-level", "one of debug, info, warning, error, silent", [&](const YAML::Node& n) {
        s.log_level = log_level_from_text(n.as<std::string>()).value();
    });
    read("tun", "a map", [&](const YAML::Node& n) {
        // Built in a local first, so a wrong enable value throws before s.tun or the request has
        // changed.
        auto tun = apply_tun_yaml(s.tun, n);
        std::optional<bool> request;
        if (n["enable"] && !n["enable"].IsNull()) {
            bool value = false;
            // decode() reports failure by its result, which allows a message naming tun.enable
            // rather than the whole tun map.
            if (!YAML::convert<bool>::decode(n["enable"], value))
                throw std::invalid_argument(invalid_kind("tun.enable", "true or false"));
            request = value;
        }
        s.tun = std::move(tun);
        change.tun_request = request;
    });
    // Read from YAML alone; apply_json_settings does not look at a dns member.
    read("dns", "a map", [&](const YAML::Node& n) { s.dns = apply_dns_yaml(s.dns, n); });
    return change;
}

} // namespace vortan
