// Decides whether one rule matches a connection's destination.
#pragma once

#include "asio_prelude.h"
#include "profile.h"
#include "routing/geoip.h"

#include <optional>
#include <string>

namespace vortan {

// The type as a profile writes it: "DOMAIN-SUFFIX", "GEOIP", "MATCH", ...
std::string rule_type_name(RuleKind kind);

// Whether the rule looks at the destination's address rather than its name.
bool rule_needs_address(const RuleSpec& rule);

// Private, loopback and link-local ranges: what GEOIP,LAN matches.
bool is_lan_address(const asio::ip::address& address);

// `host` is lower case; `address` is the destination's address when known.
bool rule_matches(const RuleSpec& rule, const std::string& host,
                  const std::optional<asio::ip::address>& address, const GeoIpDatabase* geoip);

} // namespace vortan
