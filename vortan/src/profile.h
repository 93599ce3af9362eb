// The proxies, groups and rules of a profile, read from its YAML form.
#pragma once

#include "asio_prelude.h"
#include "log_hub.h"
#include "wire/aead_cipher.h"
#include "wire/vmess.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <yaml-cpp/yaml.h>

namespace vortan {

enum class NodeKind { Direct, Reject, Socks5, Http, Shadowsocks, Trojan, Vmess, Vless };

// What carries a node's protocol over its connection: WebSocket for vmess,
// vless, trojan and Shadowsocks' v2ray-plugin, or Shadowsocks' obfs plugin.
enum class TransportKind { Tcp, WebSocket, Http2, ObfsHttp, ObfsTls };

struct WebSocketSpec {
    std::string path = "/";
    std::string host; // the Host header; the TLS server name or the server when empty
    std::vector<std::pair<std::string, std::string>> headers; // besides Host
    std::size_t max_early_data = 0; // bytes of the first write sent in the upgrade request
    std::string early_data_header = "Sec-WebSocket-Protocol";
};

struct Http2Spec {
    std::vector<std::string> hosts; // one is picked per connection; the TLS server name when empty
    std::string path = "/";
};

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
    std::string uuid; // vmess, vless: the 16 bytes
    wire::vmess::Security security = wire::vmess::Security::Aes128Gcm;
    std::vector<std::string> alpn; // offered in the TLS handshake
    TransportKind transport = TransportKind::Tcp;
    WebSocketSpec websocket;
    Http2Spec http2;
    std::string obfs_host; // the name the obfs plugin's HTTP or TLS shows
    // The node or group whose connection carries this node's; filled in as
    // `via` when a connection resolves the name.
    std::string dialer_proxy;
    std::shared_ptr<const NodeSpec> via;
};

// The kind as the controller lists it ("Socks5", "Http", "Shadowsocks", "Trojan", "Vmess",
// "Vless", "Direct", "Reject").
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
