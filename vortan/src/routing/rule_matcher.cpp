/*
 * Tests one rule against a host name and, if known, an address. rule_needs_address tells the
 * caller which kinds want an address before rule_matches is called; without one those kinds do not
 * match. Host and rule text are compared as they stand, so both must already be in the same case.
 */
#include "routing/rule_matcher.h"

namespace vortan {

std::string rule_type_name(RuleKind kind) {
    switch (kind) {
    case RuleKind::Domain:
        return "DOMAIN";
    case RuleKind::DomainSuffix:
        return "DOMAIN-SUFFIX";
    case RuleKind::DomainKeyword:
        return "DOMAIN-KEYWORD";
    case RuleKind::IpCidr:
        return "IP-CIDR";
    case RuleKind::GeoIp:
        return "GEOIP";
    case RuleKind::Match:
        return "MATCH";
    }
    return "MATCH";
}

bool rule_needs_address(const RuleSpec& rule) {
    return rule.kind == RuleKind::IpCidr || rule.kind == RuleKind::GeoIp;
}

bool is_lan_address(const asio::ip::address& address) {
    if (address.is_v4()) {
        static const asio::ip::network_v4 ranges[] = {asio::ip::make_network_v4("10.0.0.0/8"),
                                                      asio::ip::make_network_v4("172.16.0.0/12"),
                                                      asio::ip::make_network_v4("192.168.0.0/16"),
                                                      asio::ip::make_network_v4("127.0.0.0/8"),
                                                      asio::ip::make_network_v4("169.254.0.0/16"),
                                                      asio::ip::make_network_v4("100.64.0.0/10")};
        for (const auto& range : ranges) {
            if (asio::ip::network_v4(address.to_v4(), range.prefix_length()).canonical() == range)
                return true;
        }
        return false;
    }
    auto v6 = address.to_v6();
    // An IPv4 address wrapped in IPv6 is judged by the IPv4 ranges above.
    if (v6.is_v4_mapped())
        return is_lan_address(asio::ip::make_address_v4(asio::ip::v4_mapped, v6));
    auto bytes = v6.to_bytes();
    // The mask drops the lowest bit, so first bytes 0xfc and 0xfd both count, which is fc00::/7.
    bool unique_local = (bytes[0] & 0xfe) == 0xfc;
    return v6.is_loopback() || v6.is_link_local() || unique_local;
}

bool rule_matches(const RuleSpec& rule, const std::string& host,
                  const std::optional<asio::ip::address>& address, const GeoIpDatabase* geoip) {
    switch (rule.kind) {
    case RuleKind::Domain:
        return host == rule.value;
    case RuleKind::DomainSuffix:
        // The added dot makes the suffix match whole labels: "example.com" takes "a.example.com"
        // but not "badexample.com".
        return host == rule.value ||
               (host.size() > rule.value.size() && host.ends_with("." + rule.value));
    case RuleKind::DomainKeyword:
        return host.find(rule.value) != std::string::npos;
    case RuleKind::IpCidr:
        if (!address)
            return false;
        // The stored network must have its host bits clear, since the canonical network of the
        // address is compared with it for equality.
        if (rule.network_v4 && address->is_v4())
            return asio::ip::network_v4(address->to_v4(), rule.network_v4->prefix_length())
                       .canonical() == *rule.network_v4;
        if (rule.network_v6 && address->is_v6())
            return asio::ip::network_v6(address->to_v6(), rule.network_v6->prefix_length())
                       .canonical() == *rule.network_v6;
        return false;
    case RuleKind::GeoIp:
        if (!address)
            return false;
        // LAN is decided from the address ranges, so it works without a database.
        if (rule.value == "LAN")
            return is_lan_address(*address);
        if (!geoip)
            return false;
        // An empty country is unequal to any text, so an address the database does not know does
        // not match.
        return geoip->country(address->to_string()) == rule.value;
    case RuleKind::Match:
        return true;
    }
    return false;
}

} // namespace vortan
