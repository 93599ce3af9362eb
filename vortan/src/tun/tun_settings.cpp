/*
 * Reads the TUN and DNS settings from JSON or YAML and checks them before they are used. Each
 * apply function copies the current settings, overwrites the members that are present and returns
 * the copy, so a throw leaves the caller's settings as they were. The JSON and YAML readers share
 * the same checks, and their errors name the offending key. Hijack entries are stored as text and
 * parsed once here for validity, then again by TunMode for their values.
 */
#include "tun/tun_settings.h"

#include <arpa/inet.h>
#include <stdexcept>

namespace vortan {

namespace {

bool is_ip_address(const std::string& text, int family) {
    unsigned char bytes[16];
    // inet_pton returns 1 for a valid address alone; the 16 bytes hold either family.
    return inet_pton(family, text.c_str(), bytes) == 1;
}

std::invalid_argument invalid(const std::string& key, const std::string& expected) {
    return std::invalid_argument(key + " must be " + expected);
}

void check_device(const std::string& name) {
    if (!is_device_name(name))
        throw invalid("tun.device", "1 to 15 letters, digits, '-', '_' or '.'");
}

void check_mtu(long long mtu) {
    // IPv6 needs 1280; a TUN device takes no more than 65535.
    if (mtu < 1280 || mtu > 65535)
        throw invalid("tun.mtu", "a whole number from 1280 to 65535");
}

void check_hijack(const std::vector<std::string>& entries) {
    for (const auto& entry : entries)
        if (!parse_hijack_target(entry))
            throw invalid("tun.dns-hijack",
                          "a list of any:53, udp://ADDR:53 or ADDR:53, not \"" + entry + "\"");
}

// Both names are accepted but either gives "system", so a setting of lwip is stored and shown as
// system.
std::string checked_stack(const std::string& stack) {
    if (stack != "system" && stack != "lwip")
        throw invalid("tun.stack", "system or lwip");
    return "system";
}

} // namespace

std::optional<HijackTarget> parse_hijack_target(std::string_view text) {
    if (text.starts_with("udp://"))
        text.remove_prefix(6);
    // The last colon, because an IPv6 host has colons of its own: "[::1]:53" splits into "[::1]"
    // and "53".
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    auto port = parse_decimal(text.substr(colon + 1), 1, 65535);
    if (!port)
        return std::nullopt;
    std::string host(text.substr(0, colon));
    if (host == "any")
        return HijackTarget{"", *port};
    // IPv6 counts only in brackets: "[::1]:53" gives the host "::1", while "::1:53" leaves "::1"
    // for the IPv4 check below and is refused. So is "[]", which is too short to hold an address.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        if (!is_ip_address(host, AF_INET6))
            return std::nullopt;
        return HijackTarget{host, *port};
    }
    if (!is_ip_address(host, AF_INET))
        return std::nullopt;
    return HijackTarget{host, *port};
}

// Uses the keys that apply_tun_json() reads, plus "enable", which that function ignores.
nlohmann::json tun_settings_to_json(const TunSettings& tun) {
    return nlohmann::json{
        {"enable", tun.enable},
        {"stack", tun.stack},
        {"device", tun.device},
        {"auto-route", tun.auto_route},
        {"auto-detect-interface", tun.auto_detect_interface},
        {"dns-hijack", tun.dns_hijack},
        {"mtu", tun.mtu},
    };
}

// Members not named here, "enable" among them, are passed over without an error, and the current
// value stays.
TunSettings apply_tun_json(const TunSettings& current, const nlohmann::json& tun) {
    TunSettings next = current;
    // A null member counts as absent, so it keeps the current value and does not reset it.
    auto member = [&](const char* key) -> const nlohmann::json* {
        auto it = tun.find(key);
        return it == tun.end() || it->is_null() ? nullptr : &*it;
    };
    if (const auto* value = member("stack")) {
        if (!value->is_string())
            throw invalid("tun.stack", "system or lwip");
        next.stack = checked_stack(value->get<std::string>());
    }
    if (const auto* value = member("device")) {
        if (!value->is_string())
            throw invalid("tun.device", "a text");
        next.device = value->get<std::string>();
        check_device(next.device);
    }
    // Pairs each key with the field it sets, so the switches share one type check and one error
    // text.
    const std::pair<const char*, bool TunSettings::*> flags[] = {
        {"auto-route", &TunSettings::auto_route},
        {"auto-detect-interface", &TunSettings::auto_detect_interface}};
    for (const auto& [key, field] : flags) {
        if (const auto* value = member(key)) {
            if (!value->is_boolean())
                throw invalid(std::string("tun.") + key, "true or false");
            next.*field = value->get<bool>();
        }
    }
    if (const auto* value = member("dns-hijack")) {
        if (!value->is_array())
            throw invalid("tun.dns-hijack", "a list");
        // The given list replaces the old one and is not added to it; an empty list therefore
        // leaves no hijacked port.
        next.dns_hijack.clear();
        for (const auto& entry : *value) {
            if (!entry.is_string())
                throw invalid("tun.dns-hijack", "a list of texts");
            next.dns_hijack.push_back(entry.get<std::string>());
        }
        check_hijack(next.dns_hijack);
    }
    if (const auto* value = member("mtu")) {
        if (!value->is_number_integer())
            throw invalid("tun.mtu", "a whole number");
        // Checked as long long before it is narrowed to int, so a number too large for int is
        // refused and cannot wrap into the valid range.
        check_mtu(value->get<long long>());
        next.mtu = value->get<int>();
    }
    return next;
}

TunSettings apply_tun_yaml(const TunSettings& current, const YAML::Node& tun) {
    if (!tun.IsMap())
        throw invalid("tun", "a map");
    TunSettings next = current;
    // Only yaml-cpp's own exceptions are turned into the general message below. The checks throw
    // std::invalid_argument, which passes through and keeps the text naming its key.
    try {
        // Indexing a const node does not insert the key; an absent one gives an undefined node,
        // which tests false.
        if (tun["stack"])
            next.stack = checked_stack(tun["stack"].as<std::string>());
        if (tun["device"]) {
            next.device = tun["device"].as<std::string>();
            check_device(next.device);
        }
        if (tun["auto-route"])
            next.auto_route = tun["auto-route"].as<bool>();
        if (tun["auto-detect-interface"])
            next.auto_detect_interface = tun["auto-detect-interface"].as<bool>();
        if (tun["dns-hijack"]) {
            next.dns_hijack = tun["dns-hijack"].as<std::vector<std::string>>();
            check_hijack(next.dns_hijack);
        }
        if (tun["mtu"]) {
            check_mtu(tun["mtu"].as<long long>());
            next.mtu = tun["mtu"].as<int>();
        }
    } catch (const YAML::Exception&) {
        throw invalid("tun", "a map of stack, device, auto-route, auto-detect-interface, "
                             "dns-hijack and mtu of their kinds");
    }
    return next;
}

// Works like apply_tun_yaml(): a copy is changed, absent keys keep their values, and a value of
// the wrong kind gives the general message.
DnsSettings apply_dns_yaml(const DnsSettings& current, const YAML::Node& dns) {
    if (!dns.IsMap())
        throw invalid("dns", "a map");
    DnsSettings next = current;
    try {
        if (dns["enable"])
            next.enable = dns["enable"].as<bool>();
        if (dns["listen"])
            next.listen = dns["listen"].as<std::string>();
        if (dns["enhanced-mode"]) {
            next.enhanced_mode = dns["enhanced-mode"].as<std::string>();
            // TunMode compares this text with "fake-ip" to decide whether fake addresses are given
            // out, so a misspelt mode would quietly turn them off if it were let through.
            if (next.enhanced_mode != "fake-ip" && next.enhanced_mode != "redir-host")
                throw invalid("dns.enhanced-mode", "fake-ip or redir-host");
        }
        if (dns["fake-ip-range"]) {
            next.fake_ip_range = dns["fake-ip-range"].as<std::string>();
            // TunMode::set_up() parses the range again and refuses to start on a bad one; checking
            // here reports it when the settings are read.
            if (!parse_ipv4_range(next.fake_ip_range))
                throw invalid("dns.fake-ip-range", "an IPv4 range such as 198.18.0.1/16");
        }
        // Server entries are taken as they stand. DnsClient::choose_servers() gets them when TUN
        // starts, and the problems it reports become warnings in the log.
        if (dns["nameserver"])
            next.nameserver = dns["nameserver"].as<std::vector<std::string>>();
        if (dns["fallback"])
            next.fallback = dns["fallback"].as<std::vector<std::string>>();
    } catch (const YAML::Exception&) {
        throw invalid("dns", "a map of enable, listen, enhanced-mode, fake-ip-range, nameserver "
                             "and fallback of their kinds");
    }
    return next;
}

} // namespace vortan
