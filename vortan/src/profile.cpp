/*
 * Turns a parsed YAML profile into nodes, groups and rules; an unusable entry costs a line in
 * `problems`, not the whole profile. read_profile reads the nodes and groups, then checks
 * dialer-proxy names, then group members, then rules, and this order matters because each check
 * relies on the names the earlier ones kept. The readers fill a spec step by step and, on failure,
 * add a problem and return false or nullopt. Unknown keys go to the debug log, and notes on
 * harmless settings are gathered over all nodes and logged once.
 */
#include "profile.h"

#include "ascii_case.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace vortan {

std::string node_type_name(NodeKind kind) {
    // The switch has no `default`, so a compiler can warn when a new kind is left without a name;
    // the return below it covers a value outside the enumerators.
    switch (kind) {
    case NodeKind::Direct:
        return "Direct";
    case NodeKind::Reject:
        return "Reject";
    case NodeKind::Socks5:
        return "Socks5";
    case NodeKind::Http:
        return "Http";
    case NodeKind::Shadowsocks:
        return "Shadowsocks";
    case NodeKind::Trojan:
        return "Trojan";
    case NodeKind::Vmess:
        return "Vmess";
    case NodeKind::Vless:
        return "Vless";
    }
    return "Direct";
}

std::string group_type_name(GroupKind kind) {
    switch (kind) {
    case GroupKind::Selector:
        return "Selector";
    case GroupKind::UrlTest:
        return "URLTest";
    case GroupKind::Fallback:
        return "Fallback";
    case GroupKind::LoadBalance:
        return "LoadBalance";
    }
    return "Selector";
}

namespace {

// A node or group that takes one of these names is refused as if the name were used twice.
const std::set<std::string> builtin_names = {"DIRECT", "REJECT", "GLOBAL"};

// Strips spaces and tabs only. Text of nothing else gives an empty string; for a single letter
// between two spaces, begin and end are both 1 and one character is kept.
std::string trim(const std::string& text) {
    auto begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return {};
    auto end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

// Gives an empty string for a missing key, a null, a list and a map alike. Callers therefore
// cannot tell these from an empty text and treat them all as not given.
std::string text_of(const YAML::Node& map, const char* key) {
    const auto node = map[key];
    if (!node || !node.IsScalar())
        return {};
    return node.as<std::string>();
}

// Only informs: an unknown key does not make its entry unusable. For nodes, the keys that would
// change the wire format have been refused by unsupported_wire_key before this runs.
void report_unknown_keys(const YAML::Node& map, const std::set<std::string>& known,
                         const std::string& where, LogHub& log) {
    for (const auto& item : map) {
        // YAML allows lists and maps as keys; none of ours is one.
        if (!item.first.IsScalar()) {
            log.debug("ignoring a key that is not text in " + where);
            continue;
        }
        auto key = item.first.as<std::string>();
        if (!known.contains(key))
            log.debug("ignoring key '" + key + "' of " + where);
    }
}

std::string join(const std::vector<std::string>& items) {
    std::string joined;
    for (const auto& item : items)
        joined += (joined.empty() ? "" : ", ") + item;
    return joined;
}

// Only the word `true`, in any letter case, counts. `yes`, `on` and `1` read as false here, while
// is_set takes them as set.
bool flag_of(const YAML::Node& map, const char* key) {
    return ascii_lower(text_of(map, key)) == "true";
}

// The TLS keys of http, trojan and vmess nodes; trojan always speaks TLS.
void read_tls_keys(const YAML::Node& entry, NodeSpec& node) {
    node.tls = node.kind == NodeKind::Trojan || flag_of(entry, "tls");
    // vmess and vless nodes name the TLS server in `servername`, http and trojan nodes in `sni`;
    // the key of the other kinds is not read.
    node.sni = text_of(
        entry, node.kind == NodeKind::Vmess || node.kind == NodeKind::Vless ? "servername" : "sni");
    node.skip_cert_verify = flag_of(entry, "skip-cert-verify");
}

// The uuid and cipher of a vmess node; false (with the problem added)
// when the node is unusable.
bool read_vmess_keys(const YAML::Node& entry, NodeSpec& node, const std::string& label,
                     std::vector<std::string>& problems) {
    // alterId above 0 asked for the legacy header; servers accept the AEAD
    // header whatever their alterId, so the node is spoken to with that.
    auto uuid = wire::vmess::parse_uuid(text_of(entry, "uuid"));
    if (!uuid) {
        problems.push_back(label + ": 'uuid' must be a UUID such as "
                                   "b831381d-6324-4d53-ad4f-8cda48b30811");
        return false;
    }
    node.uuid = *uuid;
    auto cipher = text_of(entry, "cipher");
    // A missing cipher is looked up as `auto`, the same as writing it out.
    auto security = wire::vmess::security_from_name(cipher.empty() ? "auto" : cipher);
    if (!security) {
        problems.push_back(label + ": unsupported cipher '" + cipher +
                           "' (auto, aes-128-gcm, chacha20-poly1305 and none work)");
        return false;
    }
    node.security = *security;
    return true;
}

// What a profile's nodes ask for that changes nothing on the wire, said once per profile.
struct ProfileNotes {
    // A set, so that a key used by fifty nodes is named once.
    std::set<std::string> tuning_keys;
    std::vector<std::string> legacy_vmess; // nodes whose alterId is above 0
};

// Keys that only tune a connection: it works the same without them.
const std::set<std::string> tuning_keys = {
    "tfo", "mptcp", "ip-version", "interface-name", "routing-mark", "client-fingerprint"};

// Tells whether a key asks for something, which is wider than flag_of. Missing, null, empty,
// `false` and `0` count as unset; any other text counts as set, and so does a list or map whatever
// it holds.
bool is_set(const YAML::Node& map, const char* key) {
    const auto value = map[key];
    if (!value || value.IsNull())
        return false;
    if (!value.IsScalar())
        return true;
    auto text = ascii_lower(value.Scalar());
    return !text.empty() && text != "false" && text != "0";
}

// The first key of `entry` that changes what goes on the wire in a way the core
// does not speak, described; empty when there is none.
std::string unsupported_wire_key(const YAML::Node& entry, NodeKind kind) {
    // A missing network stands for tcp. Anything outside this list would use a framing the server
    // expects and the core does not produce, so the node is refused while reading instead of
    // failing on each connection. Names are compared in lower case but reported as written.
    if (kind == NodeKind::Vmess || kind == NodeKind::Vless || kind == NodeKind::Trojan) {
        auto network = ascii_lower(text_of(entry, "network"));
        if (!network.empty() && network != "tcp" && network != "ws" && network != "h2")
            return "network '" + text_of(entry, "network") +
                   "' is not supported (tcp, ws and h2 work)";
    }
    if (kind == NodeKind::Shadowsocks && is_set(entry, "plugin")) {
        // A plugin given as a list or map is set but has no text, so it matches neither name and
        // is refused too.
        auto plugin = ascii_lower(text_of(entry, "plugin"));
        if (plugin != "obfs" && plugin != "v2ray-plugin")
            return "plugin '" + text_of(entry, "plugin") +
                   "' is not supported (obfs and v2ray-plugin work)";
    }
    if (kind == NodeKind::Vless && is_set(entry, "flow"))
        return "flow '" + text_of(entry, "flow") + "' is not supported (only an empty flow works)";
    // These are tested for each kind of node, and with is_set, so `udp-over-tcp: false` passes
    // while `udp-over-tcp: true` refuses the node.
    for (const char* key : {"smux", "reality-opts", "fingerprint", "udp-over-tcp",
                            "authenticated-length", "global-padding", "packet-encoding"}) {
        if (is_set(entry, key))
            return "'" + std::string(key) + "' is not supported";
    }
    return {};
}

// `ws-opts` of a node whose network is ws; false (with the problem added) when
// they cannot be read.
bool read_websocket_keys(const YAML::Node& options, WebSocketSpec& spec, const std::string& label,
                         std::vector<std::string>& problems) {
    // A missing key leaves the spec's defaults in place. A key that is present without a value is
    // not a map and is refused below.
    if (!options)
        return true;
    if (!options.IsMap()) {
        problems.push_back(label + ": 'ws-opts' must be a map");
        return false;
    }
    // A path without its leading slash gets one: `chat` becomes `/chat`.
    if (auto path = text_of(options, "path"); !path.empty())
        spec.path = path[0] == '/' ? path : "/" + path;
    if (const auto headers = options["headers"]; headers && headers.IsMap()) {
        for (const auto& header : headers) {
            if (!header.first.IsScalar() || !header.second.IsScalar())
                continue;
            auto name = header.first.Scalar();
            auto value = header.second.Scalar();
            // Header lines are ours to frame: a line break would forge another.
            if (name.find_first_of("\r\n:") != std::string::npos ||
                value.find_first_of("\r\n") != std::string::npos) {
                problems.push_back(label + ": the ws header '" + name + "' holds a line break");
                return false;
            }
            // The host goes to its own field, whatever the letter case of the name. It replaces a
            // host that read_v2ray_plugin_keys has set before the call; the TLS server name taken
            // from that earlier host stays as it was.
            if (ascii_lower(name) == "host")
                spec.host = value;
            else
                spec.headers.emplace_back(name, value);
        }
    }
    // A negative number counts as 0, so -5 turns early data off. Text, or a number too large for
    // int, makes as<int> throw and the node is refused; a list or map is passed over.
    if (const auto early = options["max-early-data"]; early && early.IsScalar()) {
        try {
            spec.max_early_data = static_cast<std::size_t>(std::max(0, early.as<int>()));
        } catch (const std::exception&) {
            problems.push_back(label + ": 'max-early-data' must be a whole number");
            return false;
        }
    }
    if (auto name = text_of(options, "early-data-header-name"); !name.empty())
        spec.early_data_header = name;
    // Checked after all fields are filled, so that it also covers a host set by the caller. The
    // path may not hold a space because spaces separate the parts of an HTTP request line.
    if (spec.path.find_first_of("\r\n ") != std::string::npos ||
        spec.host.find_first_of("\r\n") != std::string::npos ||
        spec.early_data_header.find_first_of("\r\n:") != std::string::npos) {
        problems.push_back(label + ": the ws path, host or early data header holds a space or "
                                   "line break");
        return false;
    }
    return true;
}

// `h2-opts` of a node whose network is h2; false (with the problem added) when
// they cannot be read or the node has no TLS to carry them.
bool read_http2_keys(const YAML::Node& options, NodeSpec& node, const std::string& label,
                     std::vector<std::string>& problems) {
    // Comes before the look at the options, so a node without TLS is refused even when it gives no
    // `h2-opts`.
    if (!node.tls) {
        problems.push_back(label + ": network 'h2' needs 'tls: true'");
        return false;
    }
    auto& spec = node.http2;
    if (!options)
        return true;
    if (!options.IsMap()) {
        problems.push_back(label + ": 'h2-opts' must be a map");
        return false;
    }
    if (auto path = text_of(options, "path"); !path.empty())
        spec.path = path[0] == '/' ? path : "/" + path;
    // `host` may be a list or a single text; both end in spec.hosts, with empty names left out.
    if (const auto hosts = options["host"]; hosts && hosts.IsSequence()) {
        for (const auto& host : hosts) {
            if (host.IsScalar() && !host.Scalar().empty())
                spec.hosts.push_back(host.Scalar());
        }
    } else if (hosts && hosts.IsScalar() && !hosts.Scalar().empty()) {
        spec.hosts.push_back(hosts.Scalar());
    }
    // Header values are sent as they stand: control characters would forge fields.
    auto unsafe = [](const std::string& text) {
        return std::any_of(text.begin(), text.end(), [](char c) {
            // Without the cast, a UTF-8 byte such as 0xC3 is -61 where char is signed, and would
            // pass for a control character below 0x20.
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == ' ';
        });
    };
    if (unsafe(spec.path) || std::any_of(spec.hosts.begin(), spec.hosts.end(), unsafe)) {
        problems.push_back(label + ": the h2 path or a host holds a space or control character");
        return false;
    }
    return true;
}

// `network` and its options, `alpn`; false (with the problem added) when unusable.
bool read_transport_keys(const YAML::Node& entry, NodeSpec& node, const std::string& label,
                         std::vector<std::string>& problems) {
    // Read before the transport is chosen, because the branches below return; a tcp node keeps its
    // protocols as well.
    if (const auto alpn = entry["alpn"]; alpn && alpn.IsSequence()) {
        for (const auto& protocol : alpn) {
            if (protocol.IsScalar())
                node.alpn.push_back(protocol.Scalar());
        }
    }
    if (ascii_lower(text_of(entry, "network")) == "ws") {
        node.transport = TransportKind::WebSocket;
        return read_websocket_keys(entry["ws-opts"], node.websocket, label, problems);
    }
    if (ascii_lower(text_of(entry, "network")) == "h2") {
        node.transport = TransportKind::Http2;
        return read_http2_keys(entry["h2-opts"], node, label, problems);
    }
    // Only tcp or a missing network gets here, since unsupported_wire_key has refused the others,
    // and neither has options to read.
    return true;
}

// `plugin-opts` of v2ray-plugin: WebSocket, under TLS when asked; false (with
// the problem added) when the node is unusable.
bool read_v2ray_plugin_keys(const YAML::Node& options, NodeSpec& node, const std::string& label,
                            std::vector<std::string>& problems) {
    // Stands in for a missing `plugin-opts`: each option then reads as empty, and the checks below
    // need no case of their own.
    auto option = [&](const char* key) {
        return options ? text_of(options, key) : std::string();
    };
    auto mode = ascii_lower(option("mode"));
    // No mode at all means websocket.
    if (!mode.empty() && mode != "websocket") {
        problems.push_back(label + ": v2ray-plugin mode '" + option("mode") +
                           "' is not supported (websocket works)");
        return false;
    }
    // Multiplexed, the server expects its own framing around the stream; the
    // server must run without it (mux=0 in its plugin options).
    if (options && is_set(options, "mux")) {
        problems.push_back(label + ": v2ray-plugin 'mux: " + option("mux") +
                           "' is not supported (mux: false works, against a server "
                           "started with mux=0)");
        return false;
    }
    node.transport = TransportKind::WebSocket;
    node.websocket.host = option("host");
    // A Shadowsocks node does not go through read_tls_keys, so its TLS settings come from here.
    // The plugin's host serves as the TLS server name too.
    if (options && flag_of(options, "tls")) {
        node.tls = true;
        node.sni = node.websocket.host;
        node.skip_cert_verify = flag_of(options, "skip-cert-verify");
    }
    // The plugin's own options take the place of `ws-opts`: path, headers and early data come from
    // the same map. This runs last because it also checks the host set above.
    return read_websocket_keys(options, node.websocket, label, problems);
}

// `plugin-opts` of a Shadowsocks node's plugin; false (with the problem
// added) when the node is unusable.
bool read_plugin_keys(const YAML::Node& entry, NodeSpec& node, const std::string& label,
                      std::vector<std::string>& problems) {
    auto options = entry["plugin-opts"];
    if (options && !options.IsMap()) {
        problems.push_back(label + ": 'plugin-opts' must be a map");
        return false;
    }
    // unsupported_wire_key has let only two plugins through, so whatever passes this line is obfs.
    if (ascii_lower(text_of(entry, "plugin")) == "v2ray-plugin")
        return read_v2ray_plugin_keys(options, node, label, problems);
    auto option = [&](const char* key) {
        return options ? text_of(options, key) : std::string();
    };
    auto mode = ascii_lower(option("mode"));
    // A mode must be given here: an empty one falls into the last branch and refuses the node,
    // whereas read_v2ray_plugin_keys accepts it.
    if (mode == "http")
        node.transport = TransportKind::ObfsHttp;
    else if (mode == "tls")
        node.transport = TransportKind::ObfsTls;
    else {
        problems.push_back(label + ": obfs mode '" + option("mode") +
                           "' is not supported (http and tls work)");
        return false;
    }
    // Without a host, the node's own server stands in. This needs node.server to be filled
    // already, which read_node does before it looks at the plugin.
    node.obfs_host = option("host").empty() ? node.server : option("host");
    if (node.obfs_host.find_first_of("\r\n") != std::string::npos) {
        problems.push_back(label + ": the obfs host holds a line break");
        return false;
    }
    return true;
}

// Stops at the first problem, so a refused node adds one line to `problems`. `taken` holds the
// names of the nodes kept so far: a name whose first node was refused is still free for a later
// one. The steps build on each other, so moving one can break a check further down.
std::optional<NodeSpec> read_node(const YAML::Node& entry, const std::set<std::string>& taken,
                                  std::vector<std::string>& problems, ProfileNotes& notes,
                                  LogHub& log) {
    if (!entry.IsMap()) {
        problems.push_back("a proxy entry is not a map");
        return std::nullopt;
    }
    NodeSpec node;
    node.name = text_of(entry, "name");
    auto type = ascii_lower(text_of(entry, "type"));
    auto label = "proxy '" + node.name + "'";
    if (node.name.empty()) {
        problems.push_back("a proxy has no name");
        return std::nullopt;
    }
    if (taken.contains(node.name) || builtin_names.contains(node.name)) {
        problems.push_back(label + ": the name is used twice");
        return std::nullopt;
    }
    // The kind decides which of the keys below are read and which are required, so it is settled
    // first.
    if (type == "socks5")
        node.kind = NodeKind::Socks5;
    else if (type == "http")
        node.kind = NodeKind::Http;
    else if (type == "ss")
        node.kind = NodeKind::Shadowsocks;
    else if (type == "trojan")
        node.kind = NodeKind::Trojan;
    else if (type == "vmess")
        node.kind = NodeKind::Vmess;
    else if (type == "vless")
        node.kind = NodeKind::Vless;
    else {
        problems.push_back(label + ": unsupported type '" + text_of(entry, "type") + "'");
        return std::nullopt;
    }
    node.server = text_of(entry, "server");
    if (node.server.empty()) {
        problems.push_back(label + ": no server");
        return std::nullopt;
    }
    try {
        // A missing port, a text and a number out of range all end in the same catch. Reading a
        // long long lets 70000 reach the range check; narrowed to 16 bits first, it would turn
        // into 4464 and pass.
        auto port = entry["port"].as<long long>();
        if (port < 1 || port > 65535)
            throw std::out_of_range("port");
        node.port = static_cast<std::uint16_t>(port);
    } catch (const std::exception&) {
        problems.push_back(label + ": port must be a number from 1 to 65535");
        return std::nullopt;
    }
    if (entry["username"] && entry["username"].IsScalar())
        node.username = entry["username"].as<std::string>();
    // Stays unset when the key is missing or is not plain text. Shadowsocks and trojan nodes
    // refuse both an unset and an empty password further down; the other kinds go without.
    if (entry["password"] && entry["password"].IsScalar())
        node.password = entry["password"].as<std::string>();
    node.udp = flag_of(entry, "udp");
    node.dialer_proxy = text_of(entry, "dialer-proxy");
    // node.name is known not to be empty here, so a node without `dialer-proxy` cannot match.
    // Whether the named dialer exists is checked in read_profile, once all nodes and groups have
    // been read.
    if (node.dialer_proxy == node.name) {
        problems.push_back(label + ": 'dialer-proxy' names the node itself");
        return std::nullopt;
    }
    // Must run before the readers of transport and plugin keys, which count on network and plugin
    // being among the supported ones.
    if (auto unsupported = unsupported_wire_key(entry, node.kind); !unsupported.empty()) {
        problems.push_back(label + ": " + unsupported);
        return std::nullopt;
    }
    if (node.kind == NodeKind::Shadowsocks) {
        auto cipher = wire::shadowsocks::cipher_from_name(text_of(entry, "cipher"));
        if (!cipher) {
            problems.push_back(label + ": unsupported cipher '" + text_of(entry, "cipher") +
                               "' (aes-128-gcm, aes-256-gcm and chacha20-ietf-poly1305 work)");
            return std::nullopt;
        }
        node.cipher = *cipher;
        if (!node.password || node.password->empty()) {
            problems.push_back(label + ": no password");
            return std::nullopt;
        }
        // Asks is_set and not for mere presence, so `plugin: false` leaves a plain Shadowsocks
        // node.
        if (is_set(entry, "plugin") && !read_plugin_keys(entry, node, label, problems))
            return std::nullopt;
    }
    // Has to come before read_transport_keys, whose h2 branch looks at node.tls.
    if (node.kind == NodeKind::Http || node.kind == NodeKind::Trojan ||
        node.kind == NodeKind::Vmess || node.kind == NodeKind::Vless)
        read_tls_keys(entry, node);
    if (node.kind == NodeKind::Trojan && (!node.password || node.password->empty())) {
        problems.push_back(label + ": no password");
        return std::nullopt;
    }
    if (node.kind == NodeKind::Vmess && !read_vmess_keys(entry, node, label, problems))
        return std::nullopt;
    if (node.kind == NodeKind::Vless) {
        // A vless node shares the uuid format of vmess but has no cipher to read, so it does not
        // go through read_vmess_keys.
        auto uuid = wire::vmess::parse_uuid(text_of(entry, "uuid"));
        if (!uuid) {
            problems.push_back(label + ": 'uuid' must be a UUID such as "
                                       "b831381d-6324-4d53-ad4f-8cda48b30811");
            return std::nullopt;
        }
        node.uuid = *uuid;
    }
    if ((node.kind == NodeKind::Vmess || node.kind == NodeKind::Vless ||
         node.kind == NodeKind::Trojan) &&
        !read_transport_keys(entry, node, label, problems))
        return std::nullopt;
    // Noted after the last check that can refuse the node, so the log names only nodes that passed
    // them all. is_set takes an alterId of 0 as unset, which leaves such nodes out.
    if (node.kind == NodeKind::Vmess && is_set(entry, "alterId"))
        notes.legacy_vmess.push_back(node.name);
    // One list serves all kinds, so a key that belongs to another kind, such as `uuid` on an http
    // node, is not reported.
    std::set<std::string> known = {
        "name", "type",    "server",      "port",        "username",         "password",
        "udp",  "tls",     "sni",         "servername",  "skip-cert-verify", "cipher",
        "uuid", "alterId", "network",     "ws-opts",     "h2-opts",          "alpn",
        "flow", "plugin",  "plugin-opts", "dialer-proxy"};
    for (const auto& key : tuning_keys) {
        // Made known here so that report_unknown_keys stays silent about it; read_profile names
        // the key once for the whole profile.
        if (entry[key]) {
            notes.tuning_keys.insert(key);
            known.insert(key);
        }
    }
    report_unknown_keys(entry, known, label, log);
    return node;
}

// Takes the hyphenated spellings as well as the names that group_type_name gives out, in any
// letter case, so text from that function can be read back.
std::optional<GroupKind> group_kind_from_text(const std::string& text) {
    auto t = ascii_lower(text);
    if (t == "select" || t == "selector")
        return GroupKind::Selector;
    if (t == "url-test" || t == "urltest")
        return GroupKind::UrlTest;
    if (t == "fallback")
        return GroupKind::Fallback;
    if (t == "load-balance" || t == "loadbalance")
        return GroupKind::LoadBalance;
    return std::nullopt;
}

// Checks only what the entry itself shows. Whether its name is free and its members exist is left
// to usable_groups, which needs all the groups at once.
std::optional<GroupSpec> read_group(const YAML::Node& entry, std::vector<std::string>& problems,
                                    LogHub& log) {
    if (!entry.IsMap()) {
        problems.push_back("a proxy group entry is not a map");
        return std::nullopt;
    }
    GroupSpec group;
    group.name = text_of(entry, "name");
    auto label = "group '" + group.name + "'";
    if (group.name.empty()) {
        problems.push_back("a proxy group has no name");
        return std::nullopt;
    }
    auto kind = group_kind_from_text(text_of(entry, "type"));
    if (!kind) {
        problems.push_back(label + ": unsupported type '" + text_of(entry, "type") + "'");
        return std::nullopt;
    }
    group.kind = *kind;
    const auto members = entry["proxies"];
    if (!members || !members.IsSequence() || members.size() == 0) {
        problems.push_back(label + ": 'proxies' must be a non-empty list");
        return std::nullopt;
    }
    for (const auto& member : members) {
        // One member that is not a name refuses the whole group; it is not dropped from the list,
        // which would change what the group chooses from.
        if (!member.IsScalar()) {
            problems.push_back(label + ": every member in 'proxies' must be a name");
            return std::nullopt;
        }
        group.members.push_back(member.Scalar());
    }
    group.test_url = text_of(entry, "url");
    try {
        // Numbers that are too low are raised and not refused: an interval of 3 becomes 10, a
        // tolerance of -20 becomes 0. Missing keys leave the spec's defaults.
        if (entry["interval"])
            group.interval_seconds = std::max(10, entry["interval"].as<int>());
        if (entry["tolerance"])
            group.tolerance_ms = std::max(0, entry["tolerance"].as<int>());
    } catch (const std::exception&) {
        problems.push_back(label + ": interval and tolerance must be whole numbers");
        return std::nullopt;
    }
    report_unknown_keys(
        entry, {"name", "type", "proxies", "url", "interval", "tolerance", "strategy", "lazy"},
        label, log);
    return group;
}

// Keeps the groups whose members all exist and that do not contain themselves.
// Of two entries with one name the first is kept.
std::vector<GroupSpec> usable_groups(std::vector<GroupSpec> groups,
                                     const std::set<std::string>& node_names,
                                     std::vector<std::string>& problems) {
    // Holds the first entry of each name that no node or built-in has taken. The pointers lead
    // into `groups`, which must not change while they are in use; they also tell the first entry
    // of a name from a later one.
    std::map<std::string, const GroupSpec*> by_name;
    for (const auto& group : groups) {
        if (!by_name.contains(group.name) && !node_names.contains(group.name) &&
            !builtin_names.contains(group.name))
            by_name[group.name] = &group;
    }
    std::map<std::string, std::string> fault; // group name -> why it is unusable
    std::map<std::string, int> state;         // 1 visiting, 2 done
    // Walks the members depth first and remembers each result, so a group shared by many others is
    // checked once. Reaching a group that is still being visited means the path has led back to
    // it. With A holding B and B holding A, the inner visit of A records that it contains itself,
    // B then fails because of A, and A's second emplace changes nothing, so A keeps the first
    // reason.
    std::function<bool(const std::string&)> usable = [&](const std::string& name) -> bool {
        if (state[name] == 2)
            return !fault.contains(name);
        if (state[name] == 1) {
            fault.emplace(name, "it contains itself");
            return false;
        }
        state[name] = 1;
        // The lookup cannot fail: both the recursion below and the loop over the groups check that
        // a name is in by_name before asking about it.
        for (const auto& member : by_name.at(name)->members) {
            // DIRECT and REJECT may be members, but GLOBAL may not: no node or group can bear that
            // name, so it ends up as existing nowhere.
            if (member == "DIRECT" || member == "REJECT" || node_names.contains(member))
                continue;
            if (!by_name.contains(member)) {
                fault.emplace(name, "member '" + member + "' exists nowhere");
                break;
            }
            if (!usable(member)) {
                fault.emplace(name, "member '" + member + "' is unusable");
                break;
            }
        }
        // Set on failure as well, so that later groups holding this one get the stored answer and
        // do not take it for a cycle.
        state[name] = 2;
        return !fault.contains(name);
    };
    std::vector<GroupSpec> kept;
    for (const auto& group : groups) {
        auto label = "group '" + group.name + "': ";
        auto it = by_name.find(group.name);
        // A repeated name finds the pointer of the first entry; a name taken by a node or built-in
        // finds nothing. Both are refused, and by_name.at is never asked for them.
        if (it == by_name.end() || it->second != &group)
            problems.push_back(label + "the name is used twice");
        else if (!usable(group.name))
            problems.push_back(label + fault.at(group.name));
        else
            kept.push_back(group);
    }
    return kept;
}

// Splits a line at its commas and trims each part: `DOMAIN-KEYWORD, Shop ,DIRECT` gives the value
// `shop` and the target DIRECT. A refused line is quoted in its problem as it was written.
std::optional<RuleSpec> read_rule(const std::string& line, const std::set<std::string>& targets,
                                  bool geoip_available, std::vector<std::string>& problems) {
    std::vector<std::string> parts;
    std::stringstream stream(line);
    // getline gives no part after a final comma, so `MATCH,` has a single part and fails for want
    // of a target; an empty line gives no parts at all.
    for (std::string part; std::getline(stream, part, ',');)
        parts.push_back(trim(part));
    auto fail = [&](const std::string& why) -> std::optional<RuleSpec> {
        problems.push_back("rule '" + line + "': " + why);
        return std::nullopt;
    };
    if (parts.empty())
        return fail("empty");
    RuleSpec rule;
    rule.text = line;
    const auto type = ascii_upper(parts[0]);
    if (type == "MATCH" || type == "FINAL") {
        // These types have no value, so the target is the second part and not the third.
        if (parts.size() < 2)
            return fail("no target");
        rule.kind = RuleKind::Match;
        rule.target = parts[1];
    } else {
        if (parts.size() < 3)
            return fail("expected TYPE,VALUE,TARGET");
        rule.value = parts[1];
        rule.target = parts[2];
        // Only the fourth part is looked at, and a word other than no-resolve there has no effect.
        rule.no_resolve = parts.size() > 3 && ascii_lower(parts[3]) == "no-resolve";
        // Domain values are kept in lower case and GEOIP values in upper case. The target keeps
        // its case, because it is compared with names as the profile writes them.
        if (type == "DOMAIN") {
            rule.kind = RuleKind::Domain;
            rule.value = ascii_lower(rule.value);
        } else if (type == "DOMAIN-SUFFIX") {
            rule.kind = RuleKind::DomainSuffix;
            rule.value = ascii_lower(rule.value);
        } else if (type == "DOMAIN-KEYWORD") {
            rule.kind = RuleKind::DomainKeyword;
            rule.value = ascii_lower(rule.value);
        } else if (type == "IP-CIDR" || type == "IP-CIDR6") {
            rule.kind = RuleKind::IpCidr;
            boost::system::error_code ec;
            // The colon picks the parser, not the rule type: it occurs in IPv6 text and not in
            // IPv4 text, so either of the two types takes either family. canonical() clears the
            // bits past the prefix, so a range written with a host's address still stands for its
            // whole network.
            if (rule.value.find(':') == std::string::npos) {
                auto net = asio::ip::make_network_v4(rule.value, ec);
                if (!ec)
                    rule.network_v4 = net.canonical();
            } else {
                auto net = asio::ip::make_network_v6(rule.value, ec);
                if (!ec)
                    rule.network_v6 = net.canonical();
            }
            if (ec)
                return fail("'" + rule.value + "' is not an address range");
        } else if (type == "GEOIP") {
            rule.kind = RuleKind::GeoIp;
            rule.value = ascii_upper(rule.value);
            // LAN is accepted without the country database; without the file, only rules that name
            // a country are refused.
            if (rule.value != "LAN" && !geoip_available)
                return fail("needs Country.mmdb in the home directory");
        } else {
            return fail("unsupported rule type '" + parts[0] + "'");
        }
    }
    // The targets hold only what was kept, so a rule that points to a refused node or group is
    // refused along with it.
    if (!targets.contains(rule.target))
        return fail("target '" + rule.target + "' exists nowhere");
    return rule;
}

} // namespace

ProfileRead read_profile(const YAML::Node& root, bool geoip_available, LogHub& log) {
    ProfileRead result;
    // An empty document, or one whose top level is a list or text, gives an empty profile with no
    // problem reported.
    if (!root.IsMap())
        return result;
    std::set<std::string> names;
    ProfileNotes notes;
    if (const auto proxies = root["proxies"]; proxies && proxies.IsSequence()) {
        for (const auto& entry : proxies) {
            if (auto node = read_node(entry, names, result.problems, notes, log)) {
                // Only kept nodes enter the set, which read_node gets as the names already taken.
                names.insert(node->name);
                result.profile.nodes.push_back(std::move(*node));
            }
        }
    }
    // Groups are read before the dialer-proxy check because a dialer may be a group, but their
    // members are checked after it because that check can still remove a node they list.
    std::vector<GroupSpec> groups;
    if (const auto list = root["proxy-groups"]; list && list.IsSequence()) {
        for (const auto& entry : list) {
            if (auto group = read_group(entry, result.problems, log))
                groups.push_back(std::move(*group));
        }
    }
    std::erase_if(result.profile.nodes, [&](const NodeSpec& node) {
        if (node.dialer_proxy.empty() || node.dialer_proxy == "DIRECT" ||
            names.contains(node.dialer_proxy) ||
            std::any_of(groups.begin(), groups.end(),
                        [&](const GroupSpec& group) { return group.name == node.dialer_proxy; }))
            return false;
        result.problems.push_back("proxy '" + node.name + "': 'dialer-proxy' names '" +
                                  node.dialer_proxy + "', which exists nowhere");
        // Keeps `names` in step with the nodes that remain; the checks of group members and of
        // rule targets both build on it.
        names.erase(node.name);
        return true;
    });
    result.profile.groups = usable_groups(std::move(groups), names, result.problems);
    std::set<std::string> targets = names;
    // Unlike a group's members, a rule may also point to GLOBAL.
    targets.insert({"DIRECT", "REJECT", "GLOBAL"});
    for (const auto& group : result.profile.groups)
        targets.insert(group.name);
    if (const auto rules = root["rules"]; rules && rules.IsSequence()) {
        // Rules keep the order of the profile, and a refused one leaves no gap.
        for (const auto& line : rules) {
            if (!line.IsScalar()) {
                result.problems.push_back("a rule is not a text line");
                continue;
            }
            if (auto rule =
                    read_rule(line.as<std::string>(), targets, geoip_available, result.problems))
                result.profile.rules.push_back(std::move(*rule));
        }
    }
    static const std::set<std::string> known_top = {
        "port",        "socks-port", "mixed-port",   "redir-port",
        "tproxy-port", "allow-lan",  "bind-address", "mode",
        "log-level",   "ipv6",       "tun",          "external-controller",
        "secret",      "proxies",    "proxy-groups", "rules",
        "dns"};
    for (const auto& item : root) {
        // Dump also writes out a key that is a list or map, for which Scalar has no text to give.
        if (!item.first.IsScalar() || !known_top.contains(item.first.Scalar()))
            log.debug("ignoring profile key '" + YAML::Dump(item.first) + "'");
    }
    if (!notes.tuning_keys.empty())
        log.info(
            "profile: ignoring " +
            join(std::vector<std::string>(notes.tuning_keys.begin(), notes.tuning_keys.end())) +
            ": they only tune connections, which work without them");
    if (!notes.legacy_vmess.empty())
        log.info("profile: vmess " + join(notes.legacy_vmess) +
                 " give alterId above 0; they are spoken to with the AEAD header, which "
                 "servers accept whatever their alterId");
    // Logged at the end in the order found, so the lines of all stages stand together; the caller
    // gets the same list in the result.
    for (const auto& problem : result.problems)
        log.warning("profile: " + problem);
    return result;
}

} // namespace vortan
