// The proxies, groups and rules of a profile, read from its YAML form.
#pragma once

#include "asio_prelude.h"
#include "log_hub.h"
#include "wire/aead_cipher.h"
#include "wire/vmess.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <yaml-cpp/yaml.h>

namespace vortan {

enum class NodeKind { Direct, Reject, Socks5, Http, Shadowsocks, Trojan, Vmess };

struct NodeSpec {
    std::string name;
    NodeKind kind = NodeKind::Direct;
    std::string server;
    std::uint16_t port = 0;
    std::optional<std::string> username;
    std::optional<std::string> password;
    wire::shadowsocks::CipherKind cipher = wire::shadowsocks::CipherKind::Aes128Gcm;
    bool udp = false;
    bool tls = false; // always for trojan
    std::string sni;  // the name the certificate must carry; the server's when empty
    bool skip_cert_verify = false;
    std::string uuid; // vmess: the 16 bytes
    wire::vmess::Security security = wire::vmess::Security::Aes128Gcm;
};

// The kind as the controller lists it ("Socks5", "Http", "Shadowsocks", "Trojan", "Vmess",
// "Direct", "Reject").
std::string node_type_name(NodeKind kind);

enum class GroupKind { Selector, UrlTest, Fallback, LoadBalance };

std::string group_type_name(GroupKind kind);

struct GroupSpec {
    std::string name;
    GroupKind kind = GroupKind::Selector;
    std::vector<std::string> members;
    std::string test_url;
    int interval_seconds = 300;
    int tolerance_ms = 150;
};

enum class RuleKind { Domain, DomainSuffix, DomainKeyword, IpCidr, GeoIp, Match };

struct RuleSpec {
    RuleKind kind = RuleKind::Match;
    std::string value; // lower-cased host text, country code, or the CIDR text
    std::string target;
    bool no_resolve = false;
    std::optional<asio::ip::network_v4> network_v4;
    std::optional<asio::ip::network_v6> network_v6;
    std::string text; // the line as written, for logs
};

struct Profile {
    std::vector<NodeSpec> nodes;
    std::vector<GroupSpec> groups;
    std::vector<RuleSpec> rules;
};

struct ProfileRead {
    Profile profile;
    // Entries left out, each naming the entry and why.
    std::vector<std::string> problems;
};

// Reads `proxies`, `proxy-groups` and `rules`. Unusable entries are left out and
// described; unknown keys are reported at debug level.
ProfileRead read_profile(const YAML::Node& root, bool geoip_available, LogHub& log);

} // namespace vortan
