// Parts that need no sockets: profile reading, rule matching, the settings
// record and the controller's request screening.
#include "controller/request_handler.h"
#include "profile.h"
#include "routing/proxy_set.h"
#include "routing/rule_matcher.h"
#include "settings.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>

namespace vortan {
namespace {

// Feeds YAML text or plain strings to the parts under test and compares the values that come out.
// Profile text goes through read_profile, which puts usable nodes, groups and rules in `profile`
// and a line of text for a rejected entry in `problems`; the rule and proxy set tests build their
// inputs through the same reader. A second helper also captures the log lines of a read, and a
// third turns one rule line into a RuleSpec. The last test differs: it holds a log sink open on
// one thread while another ends its subscription, and checks the order of the two endings.
ProfileRead read(const std::string& yaml, bool geoip = false) {
    // Nothing subscribes to this hub, so tests using this helper see the returned result and no
    // log lines. Those that check log output go through read_logged.
    LogHub log;
    return read_profile(YAML::Load(yaml), geoip, log);
}

// An unusable entry costs just itself, and its neighbours are still read. Good and bad entries are
// mixed on purpose, so the checks below also show that indices count the surviving entries and not
// the positions in the YAML.
TEST(ProfileReading, KeepsUsableEntriesAndNamesTheRest) {
    auto result = read(R"(
proxies:
  - {name: a, type: socks5, server: h, port: 1080, username: u, password: p}
  - {name: b, type: HTTP, server: h, port: 8080, [a key, that is a list]}
  - {name: a, type: http, server: h, port: 1}
  - {name: c, type: ss, server: h, port: 1, cipher: rc4-md5, password: x}
  - {name: s, type: ss, server: h, port: 1, cipher: CHACHA20-IETF-POLY1305, password: x, udp: true}
  - {name: e, type: ss, server: h, port: 1, cipher: aes-128-gcm}
  - {name: d, type: socks5, server: h, port: 99999}
  - {name: DIRECT, type: socks5, server: h, port: 1}
proxy-groups:
  - {name: g1, type: select, proxies: [g2, a, DIRECT]}
  - {name: g2, type: load-balance, proxies: [a, b], strategy: consistent-hashing, {a: map}}
  - {name: g3, type: relay, proxies: [a]}
  - {name: g4, type: select, proxies: [c]}
  - {name: g1, type: select, proxies: [a]}
  - {name: g5, type: select, proxies: []}
  - {name: g6, type: select, proxies: [a, {b: c}]}
? [a key, that is a list]
: ignored
rules:
  - DOMAIN,Example.COM,g1
  - IP-CIDR,10.0.0.0/8,DIRECT,no-resolve
  - IP-CIDR6,fd00::/8,REJECT
  - GEOIP,CN,DIRECT
  - GEOIP,LAN,DIRECT
  - PROCESS-NAME,x,DIRECT
  - DOMAIN,x.com,nowhere
  - MATCH,g1
)");
    const auto& profile = result.profile;
    // Of the eight proxies a, b and s survive, in file order. The first `a` keeps the name and the
    // later one is dropped, so the username at index 0 proves which of the two was kept.
    ASSERT_EQ(profile.nodes.size(), 3u);
    EXPECT_EQ(profile.nodes[0].username, "u");
    // The type is written HTTP and the cipher of `s` in capitals, so both are matched without
    // regard to case. The list used as a key inside entry b is skipped and does not spoil the
    // entry.
    EXPECT_EQ(profile.nodes[1].kind, NodeKind::Http);
    EXPECT_EQ(profile.nodes[2].kind, NodeKind::Shadowsocks);
    EXPECT_EQ(profile.nodes[2].cipher, wire::shadowsocks::CipherKind::Chacha20IetfPoly1305);
    EXPECT_TRUE(profile.nodes[2].udp);
    // g1 names g2 before g2 is defined, so members may refer forward. g4 falls because its one
    // member, c, was itself dropped: members are checked against the nodes that survived.
    ASSERT_EQ(profile.groups.size(), 2u);
    EXPECT_EQ(profile.groups[0].name, "g1");
    EXPECT_EQ(profile.groups[1].kind, GroupKind::LoadBalance);
    // Five of the eight rules remain. The CN lookup, the PROCESS-NAME rule and the rule with an
    // unknown target are dropped.
    ASSERT_EQ(profile.rules.size(), 5u);
    // The domain is stored in lower case, whatever the profile's spelling.
    EXPECT_EQ(profile.rules[0].value, "example.com");
    EXPECT_TRUE(profile.rules[1].no_resolve);
    // Index 3 is the LAN rule because the CN rule before it was dropped. The reader was told there
    // is no GeoIP database, and LAN is accepted without one.
    EXPECT_EQ(profile.rules[3].kind, RuleKind::GeoIp);
    EXPECT_EQ(profile.rules[3].value, "LAN");
    // The problems are joined into one text so that the checks do not depend on their order, and
    // so that a failure can print the whole list.
    std::string all;
    for (const auto& problem : result.problems)
        all += problem + "\n";
    // These are fragments, leaving the rest of a message free to change. DIRECT counts as used
    // twice although the profile gives it once, because the built-in names are already taken.
    for (const char* expected :
         {"proxy 'a': the name is used twice", "proxy 'c': unsupported cipher 'rc4-md5'",
          "proxy 'e': no password", "proxy 'd': port", "proxy 'DIRECT': the name is used twice",
          "group 'g3': unsupported type 'relay'", "group 'g4': member 'c' exists nowhere",
          "group 'g1': the name is used twice", "group 'g5': 'proxies' must be",
          "group 'g6': every member in 'proxies' must be a name",
          "GEOIP,CN,DIRECT': needs Country.mmdb", "unsupported rule type 'PROCESS-NAME'",
          "target 'nowhere' exists nowhere"})
        EXPECT_NE(all.find(expected), std::string::npos) << expected << " not in\n" << all;
}

// TLS arrives by a different route for different types: http and vmess ask for it with `tls:
// true`, trojan has it without asking, and socks5 ignores the key but stays usable. Of the eight
// entries h, t, v, va and s survive, which fixes the indices below.
TEST(ProfileReading, TlsTrojanAndVmessKeys) {
    auto result = read(R"(
proxies:
  - {name: h, type: http, server: h, port: 443, tls: true, sni: proxy.example, skip-cert-verify: true}
  - {name: t, type: trojan, server: t.example, port: 443, password: p, udp: true}
  - {name: v, type: vmess, server: v, port: 1, uuid: b831381d-6324-4d53-ad4f-8cda48b30811, alterId: 0, cipher: chacha20-poly1305, tls: true, servername: v.example}
  - {name: va, type: vmess, server: v, port: 1, uuid: b831381d-6324-4d53-ad4f-8cda48b30811}
  - {name: s, type: socks5, server: h, port: 1, tls: true}
  - {name: vbad, type: vmess, server: v, port: 1, uuid: not-a-uuid}
  - {name: vcfb, type: vmess, server: v, port: 1, uuid: b831381d-6324-4d53-ad4f-8cda48b30811, cipher: aes-128-cfb}
  - {name: tnone, type: trojan, server: t, port: 1}
)");
    const auto& nodes = result.profile.nodes;
    ASSERT_EQ(nodes.size(), 5u);
    EXPECT_TRUE(nodes[0].tls);
    // The http entry gives its TLS server name as `sni`, the vmess entry further down as
    // `servername`. Both end up in the same field.
    EXPECT_EQ(nodes[0].sni, "proxy.example");
    EXPECT_TRUE(nodes[0].skip_cert_verify);
    EXPECT_EQ(nodes[1].kind, NodeKind::Trojan);
    EXPECT_TRUE(nodes[1].tls); // always
    // Certificates are checked unless the profile says otherwise; the flag has to be asked for, as
    // entry h does.
    EXPECT_FALSE(nodes[1].skip_cert_verify);
    EXPECT_TRUE(nodes[1].udp);
    EXPECT_EQ(nodes[2].kind, NodeKind::Vmess);
    // The UUID is kept as raw bytes and not as text: 32 hex digits, two to a byte, make 16.
    EXPECT_EQ(nodes[2].uuid.size(), 16u);
    EXPECT_EQ(nodes[2].security, wire::vmess::Security::Chacha20Poly1305);
    EXPECT_TRUE(nodes[2].tls);
    EXPECT_EQ(nodes[2].sni, "v.example");
    EXPECT_EQ(nodes[3].security, wire::vmess::Security::Aes128Gcm); // no cipher: auto
    EXPECT_FALSE(nodes[3].tls);
    EXPECT_FALSE(nodes[4].tls); // socks5 has no TLS form
    std::string all;
    for (const auto& problem : result.problems)
        all += problem + "\n";
    for (const char* expected :
         {"proxy 'vbad': 'uuid' must be a UUID", "proxy 'vcfb': unsupported cipher 'aes-128-cfb'",
          "proxy 'tnone': no password"})
        EXPECT_NE(all.find(expected), std::string::npos) << expected << " not in\n" << all;
    // These names differ from the profile's lower-case `trojan` and `vmess` in their capital
    // letter.
    EXPECT_EQ(node_type_name(NodeKind::Trojan), "Trojan");
    EXPECT_EQ(node_type_name(NodeKind::Vmess), "Vmess");
}

// Lines the profile reader logs at `minimum` and above.
struct LoggedRead {
    ProfileRead read;
    std::vector<std::string> lines;
};

// Runs the same read with a sink attached. The sink has to be subscribed before read_profile runs,
// because the lines are logged during the read, and the handle has to stay in a named variable,
// because its destruction ends the subscription. The sink writes into `result` by reference, so
// `result` is declared first and outlives it.
LoggedRead read_logged(const std::string& yaml, LogLevel minimum) {
    LogHub log;
    // The hub itself is opened down to Debug, so that `minimum` alone decides which lines are
    // kept.
    log.set_level(LogLevel::Debug);
    LoggedRead result;
    auto subscription = log.subscribe(minimum, [&](LogLevel level, const std::string& text) {
        // The level is compared here as well, so the collected lines respect `minimum` whatever
        // the hub passes on.
        if (level >= minimum)
            result.lines.push_back(text);
    });
    result.read = read_profile(YAML::Load(yaml), false, log);
    return result;
}

// A key that changes the bytes sent cannot just be ignored, since the server would expect
// something the node does not send. Such a node is dropped with one warning. Values that switch a
// feature off, such as `smux: false` or an empty `plugin`, leave the node usable and log nothing.
TEST(ProfileReading, KeysThatChangeTheWireAndAreNotSpokenMakeTheNodeUnusable) {
    struct Case {
        const char* keys;
        const char* problem; // empty: the node stays usable
    };
    // Neighbouring rows show where the line runs: vmess over h2 fails without `tls: true` and
    // passes with it, while trojan over h2 passes bare because it uses TLS anyway. The doubled
    // backslashes leave an escape for YAML to resolve, so a real CR LF reaches the reader, which
    // must refuse it since it would start a new header line.
    const Case cases[] = {
        {"type: vmess, network: grpc", "network 'grpc' is not supported"},
        {"type: trojan, network: quic", "network 'quic' is not supported"},
        {"type: trojan, network: ws", ""},
        {"type: trojan, network: ws, ws-opts: {path: \"/a b\"}", "the ws path, host or early"},
        {"type: vmess, network: tcp", ""},
        {"type: vmess, network: TCP", ""},
        {"type: ss, plugin: kcptun", "plugin 'kcptun' is not supported"},
        {"type: ss, plugin: ''", ""},
        {"type: vmess, dialer-proxy: other", "'dialer-proxy' names 'other', which exists nowhere"},
        {"type: vmess, dialer-proxy: n", "'dialer-proxy' names the node itself"},
        {"type: vmess, dialer-proxy: DIRECT", ""},
        {"type: vmess, smux: {enabled: true}", "'smux' is not supported"},
        {"type: vmess, smux: false", ""},
        {"type: trojan, reality-opts: {public-key: k}", "'reality-opts' is not supported"},
        {"type: vmess, authenticated-length: true", "'authenticated-length' is not supported"},
        {"type: vmess, global-padding: false", ""},
        {"type: vmess, packet-encoding: xudp", "'packet-encoding' is not supported"},
        {"type: ss, udp-over-tcp: true", "'udp-over-tcp' is not supported"},
        {"type: trojan, fingerprint: ab12", "'fingerprint' is not supported"},
        {"type: socks5, ws-opts: {path: /x}", ""}, // no transport to tune: ignored
        {"type: vmess, network: h2", "network 'h2' needs 'tls: true'"},
        {"type: vmess, tls: true, network: h2", ""},
        {"type: trojan, network: h2, h2-opts: {host: [a.example]}", ""},
        {"type: trojan, network: h2, h2-opts: {path: \"/a b\"}", "the h2 path or a host holds"},
        {"type: vless, tls: true, network: h2, h2-opts: {host: [\"a\\tb\"]}",
         "the h2 path or a host holds"},
        {"type: vless, tls: true, network: h2, h2-opts: [a]", "'h2-opts' must be a map"},
        {"type: vmess, network: ws, ws-opts: {headers: {X: \"a\\r\\nb\"}}",
         "the ws header 'X' holds a line break"},
        {"type: vmess, network: ws, ws-opts: [a]", "'ws-opts' must be a map"},
        {"type: vless, flow: xtls-rprx-vision", "flow 'xtls-rprx-vision' is not supported"},
        {"type: vless, flow: ''", ""},
        {"type: ss, plugin: obfs, plugin-opts: {mode: quic}", "obfs mode 'quic' is not supported"},
        {"type: ss, plugin: v2ray-plugin, plugin-opts: {mode: websocket}", ""},
        {"type: ss, plugin: v2ray-plugin, plugin-opts: {mode: websocket, mux: false}", ""},
        {"type: ss, plugin: v2ray-plugin, plugin-opts: {mode: websocket, mux: true}",
         "v2ray-plugin 'mux: true' is not supported"},
        {"type: ss, plugin: v2ray-plugin, plugin-opts: {mode: quic}",
         "v2ray-plugin mode 'quic' is not supported"},
        {"type: ss, plugin: v2ray-plugin, plugin-opts: {host: \"a\\r\\nX: b\"}",
         "the ws path, host or early data header holds"},
        {"type: ss, plugin: v2ray-plugin, plugin-opts: {headers: {X: \"a\\nb\"}}",
         "the ws header 'X' holds a line break"},
        {"type: ss, plugin: v2ray-plugin, plugin-opts: [a]", "'plugin-opts' must be a map"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        // The base entry carries a password, a cipher and a UUID together, so one template is
        // complete for every type in the table, and the row adds the type and the key under test.
        // The name n is what makes `dialer-proxy: n` point at the node itself.
        auto yaml =
            std::string("proxies:\n  - {name: n, server: h, port: 1, password: p, "
                        "cipher: aes-128-gcm, uuid: b831381d-6324-4d53-ad4f-8cda48b30811, ") +
            c.keys + "}\n";
        auto logged = read_logged(yaml, LogLevel::Warning);
        // A usable row has to be silent as well as present: a node that is kept but warned about
        // would fail here.
        if (std::string(c.problem).empty()) {
            EXPECT_EQ(logged.read.profile.nodes.size(), 1u);
            EXPECT_TRUE(logged.lines.empty());
            continue;
        }
        EXPECT_TRUE(logged.read.profile.nodes.empty());
        // Exactly one line, so a fault is not reported twice. It is an ASSERT because the next
        // check indexes the list.
        ASSERT_EQ(logged.lines.size(), 1u);
        // The problem has to follow the node's name directly, which ties the message to the entry
        // and not just to the key.
        EXPECT_NE(logged.lines[0].find("proxy 'n': " + std::string(c.problem)), std::string::npos)
            << logged.lines[0];
    }
}

// All nine entries are usable. What matters here is how spellings are normalised, which defaults
// fill the gaps, and that plugin options end up in the same fields as the ordinary transport keys.
TEST(ProfileReading, TransportAndPluginKeys) {
    auto result = read(R"(
proxies:
  - {name: w, type: vmess, server: s, port: 1, uuid: b831381d-6324-4d53-ad4f-8cda48b30811, network: WS, ws-opts: {path: ray, headers: {host: cdn.example, User-Agent: u}, max-early-data: 2048}, alpn: [h2]}
  - {name: l, type: vless, server: s, port: 1, uuid: b831381d-6324-4d53-ad4f-8cda48b30811, tls: true, servername: l.example, network: ws}
  - {name: o, type: ss, server: s, port: 1, cipher: aes-128-gcm, password: p, plugin: obfs, plugin-opts: {mode: tls, host: bing.com}}
  - {name: oh, type: ss, server: s, port: 1, cipher: aes-128-gcm, password: p, plugin: obfs, plugin-opts: {mode: http}}
  - {name: v, type: ss, server: s, port: 1, cipher: aes-128-gcm, password: p, plugin: v2ray-plugin, plugin-opts: {mode: websocket, tls: true, host: v.example, path: /v2, headers: {X-A: b}, skip-cert-verify: true, mux: false}}
  - {name: vp, type: ss, server: s, port: 1, cipher: aes-128-gcm, password: p, plugin: v2ray-plugin, plugin-opts: {mode: websocket}}
  - {name: t, type: trojan, server: s, port: 1, password: p, sni: t.example, network: ws, ws-opts: {path: /tr}}
  - {name: h, type: vless, server: s, port: 1, uuid: b831381d-6324-4d53-ad4f-8cda48b30811, tls: true, network: h2, h2-opts: {host: [a.example, b.example], path: ray}}
  - {name: hd, type: trojan, server: s, port: 1, password: p, network: H2}
)");
    // Checked first because a dropped entry would shift the indices below. The message after << is
    // evaluated only on failure, so front() is not called on an empty list.
    ASSERT_TRUE(result.problems.empty()) << result.problems.front();
    const auto& nodes = result.profile.nodes;
    ASSERT_EQ(nodes.size(), 9u);
    EXPECT_EQ(nodes[0].transport, TransportKind::WebSocket);
    // A path without a leading slash gains one, so `ray` becomes /ray. An entry with no path at
    // all, such as l, gets a bare slash.
    EXPECT_EQ(nodes[0].websocket.path, "/ray");
    // The `host` header is recognised in lower case and moved to a field of its own. That leaves
    // User-Agent as the sole entry in the list, so the host is not held twice.
    EXPECT_EQ(nodes[0].websocket.host, "cdn.example");
    EXPECT_EQ(nodes[0].websocket.headers,
              (std::vector<std::pair<std::string, std::string>>{{"User-Agent", "u"}}));
    EXPECT_EQ(nodes[0].websocket.max_early_data, 2048u);
    // The profile sets an early data size but no header to carry it, and this name is the default.
    EXPECT_EQ(nodes[0].websocket.early_data_header, "Sec-WebSocket-Protocol");
    EXPECT_EQ(nodes[0].alpn, std::vector<std::string>{"h2"});
    EXPECT_EQ(nodes[1].kind, NodeKind::Vless);
    EXPECT_EQ(nodes[1].sni, "l.example");
    EXPECT_EQ(nodes[1].websocket.path, "/");
    EXPECT_EQ(node_type_name(nodes[1].kind), "Vless");
    EXPECT_EQ(nodes[2].transport, TransportKind::ObfsTls);
    EXPECT_EQ(nodes[2].obfs_host, "bing.com");
    EXPECT_EQ(nodes[3].transport, TransportKind::ObfsHttp);
    // With no host in the plugin options, the disguise falls back to the node's own server, here
    // `s`.
    EXPECT_EQ(nodes[3].obfs_host, "s");
    EXPECT_EQ(nodes[4].transport, TransportKind::WebSocket);
    EXPECT_TRUE(nodes[4].tls);
    EXPECT_TRUE(nodes[4].skip_cert_verify);
    // The plugin's single `host` option serves twice: as the TLS server name and as the WebSocket
    // host.
    EXPECT_EQ(nodes[4].sni, "v.example");
    EXPECT_EQ(nodes[4].websocket.host, "v.example");
    EXPECT_EQ(nodes[4].websocket.path, "/v2");
    EXPECT_EQ(nodes[4].websocket.headers,
              (std::vector<std::pair<std::string, std::string>>{{"X-A", "b"}}));
    EXPECT_EQ(nodes[5].transport, TransportKind::WebSocket);
    // The plugin uses TLS when its options ask for it. Without the key the WebSocket runs plain.
    EXPECT_FALSE(nodes[5].tls);
    EXPECT_EQ(nodes[5].websocket.path, "/");
    EXPECT_EQ(nodes[6].transport, TransportKind::WebSocket);
    // No `tls` key is given here: trojan keeps its TLS under a WebSocket too.
    EXPECT_TRUE(nodes[6].tls);
    EXPECT_EQ(nodes[6].sni, "t.example");
    EXPECT_EQ(nodes[6].websocket.path, "/tr");
    EXPECT_EQ(nodes[7].transport, TransportKind::Http2);
    // The hosts keep their order from the profile, and the path gains its slash just as for
    // WebSocket.
    EXPECT_EQ(nodes[7].http2.hosts, (std::vector<std::string>{"a.example", "b.example"}));
    EXPECT_EQ(nodes[7].http2.path, "/ray");
    EXPECT_EQ(nodes[8].transport, TransportKind::Http2);
    // Without `h2-opts` the host list stays empty; nothing is filled in from the server name at
    // this stage.
    EXPECT_TRUE(nodes[8].http2.hosts.empty());
    EXPECT_EQ(nodes[8].http2.path, "/");
}

// Keys that merely tune a connection do not cost the node, and they are gathered into one line for
// the whole profile. Both a and b set `tfo`, yet it is named once.
TEST(ProfileReading, TuningKeysAndLegacyAlterIdsAreSaidOncePerProfile) {
    auto logged = read_logged(R"(
proxies:
  - {name: a, type: vmess, server: h, port: 1, uuid: b831381d-6324-4d53-ad4f-8cda48b30811, alterId: 64, tfo: true, client-fingerprint: chrome}
  - {name: b, type: vmess, server: h, port: 1, uuid: b831381d-6324-4d53-ad4f-8cda48b30811, alterId: 4, ip-version: ipv4, tfo: true}
  - {name: c, type: vmess, server: h, port: 1, uuid: b831381d-6324-4d53-ad4f-8cda48b30811, alterId: 0, udp: True}
  - {name: d, type: socks5, server: h, port: 1, udp: TRUE}
  - {name: e, type: socks5, server: h, port: 1, udp: no}
)",
                              LogLevel::Info);
    const auto& nodes = logged.read.profile.nodes;
    ASSERT_EQ(nodes.size(), 5u);
    EXPECT_EQ(nodes[0].security, wire::vmess::Security::Aes128Gcm);
    // `True`, `TRUE` and `no` are all read as booleans, so the capitalisation of a hand-written
    // profile does not matter.
    EXPECT_TRUE(nodes[2].udp);
    EXPECT_TRUE(nodes[3].udp);
    EXPECT_FALSE(nodes[4].udp);
    // Two lines for five nodes: one for the tuning keys, one for the alterId values. Node c gives
    // alterId 0 and is not named in the second.
    ASSERT_EQ(logged.lines.size(), 2u);
    EXPECT_EQ(logged.lines[0], "profile: ignoring client-fingerprint, ip-version, tfo: they only "
                               "tune connections, which work without them");
    EXPECT_NE(logged.lines[1].find("vmess a, b give alterId above 0"), std::string::npos)
        << logged.lines[1];
}

// Reads one line through the real profile reader, so the table below tests parsing and matching
// together. GeoIP is declared available, or a country rule would be dropped. If the line is
// rejected, the EXPECT names it and at(0) throws instead of reading past the end.
RuleSpec rule(const std::string& line) {
    auto result = read("proxies: []\nrules:\n  - '" + line + "'\n", true);
    EXPECT_EQ(result.profile.rules.size(), 1u) << line;
    return result.profile.rules.at(0);
}

TEST(RuleMatching, TableOfDestinations) {
    struct Case {
        std::string rule;
        std::string host;
        std::string address; // empty: unknown
        bool matches;
    };
    const std::vector<Case> cases = {
        {"DOMAIN,example.com,DIRECT", "example.com", "", true},
        {"DOMAIN,example.com,DIRECT", "www.example.com", "", false},
        {"DOMAIN-SUFFIX,example.com,DIRECT", "example.com", "", true},
        {"DOMAIN-SUFFIX,example.com,DIRECT", "a.b.example.com", "", true},
        {"DOMAIN-SUFFIX,example.com,DIRECT", "badexample.com", "", false},
        {"DOMAIN-KEYWORD,ampl,DIRECT", "example.com", "", true},
        {"DOMAIN-KEYWORD,zzz,DIRECT", "example.com", "", false},
        {"IP-CIDR,192.168.0.0/16,DIRECT", "x", "192.168.4.5", true},
        {"IP-CIDR,192.168.0.0/16,DIRECT", "x", "192.169.0.1", false},
        {"IP-CIDR,192.168.0.0/16,DIRECT", "x", "", false},
        {"IP-CIDR6,2001:db8::/32,DIRECT", "x", "2001:db8::1", true},
        {"IP-CIDR6,2001:db8::/32,DIRECT", "x", "2001:db9::1", false},
        {"IP-CIDR,10.0.0.0/8,DIRECT", "x", "2001:db8::1", false},
        {"GEOIP,LAN,DIRECT", "x", "10.1.1.1", true},
        {"GEOIP,LAN,DIRECT", "x", "172.20.0.1", true},
        {"GEOIP,LAN,DIRECT", "x", "fd12::1", true},
        {"GEOIP,LAN,DIRECT", "x", "8.8.8.8", false},
        {"MATCH,DIRECT", "anything", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule + " " + c.host + " " + c.address);
        // Left empty, this means the address is not known, and an address rule then fails to
        // match. The null database passed below shows that GEOIP,LAN needs none.
        std::optional<asio::ip::address> address;
        if (!c.address.empty())
            address = asio::ip::make_address(c.address);
        EXPECT_EQ(rule_matches(rule(c.rule), c.host, address, nullptr), c.matches);
    }
}

TEST(ProxySet, GlobalOrderSelectionAndLoadBalance) {
    auto result = read(R"(
proxies:
  - {name: n1, type: socks5, server: h, port: 1}
  - {name: n2, type: socks5, server: h, port: 2}
  - {name: n3, type: socks5, server: h, port: 3}
proxy-groups:
  - {name: outer, type: select, proxies: [lb, n3]}
  - {name: lb, type: load-balance, proxies: [n1, n2, n3]}
)");
    ProxySet set(result.profile);
    // `auto` takes a copy here, so the checks do not hold a reference into what listing()
    // returned.
    auto listing = set.listing()["proxies"];
    // GLOBAL is not in the profile; the set adds it. Its members are the groups in file order,
    // then the nodes, then the two built-ins.
    EXPECT_EQ(listing["GLOBAL"]["all"],
              nlohmann::json({"outer", "lb", "n1", "n2", "n3", "DIRECT", "REJECT"}));
    // A selector nobody has touched points at its first member.
    EXPECT_EQ(listing["GLOBAL"]["now"], "outer");
    // One host always takes one member; many hosts spread over several.
    std::set<std::string> used;
    for (int i = 0; i < 50; ++i) {
        auto host = "site" + std::to_string(i) + ".example";
        auto first = set.resolve("outer", host);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->node.name, set.resolve("outer", host)->node.name);
        // The chain runs from the outermost group to the node, each level in brackets inside the
        // one before, for example outer[lb[n2]].
        EXPECT_EQ(first->chain, "outer[lb[" + first->node.name + "]]");
        used.insert(first->node.name);
    }
    // Two different members are enough. The exact spread is left open, so the way a host is mapped
    // may change.
    EXPECT_GT(used.size(), 1u);
    EXPECT_EQ(set.select("outer", "n3"), SelectOutcome::Done);
    // GLOBAL still points at outer, so the new choice shows through it, and the load-balance group
    // drops out of the chain.
    EXPECT_EQ(set.resolve("GLOBAL", "x")->chain, "GLOBAL[outer[n3]]");
    // Three different refusals: lb picks for itself and cannot be pinned, n1 is reachable from
    // outer through lb but is not its direct member, and n1 is a node and no group.
    EXPECT_EQ(set.select("lb", "n1"), SelectOutcome::NotSelector);
    EXPECT_EQ(set.select("outer", "n1"), SelectOutcome::UnknownMember);
    EXPECT_EQ(set.select("n1", "n1"), SelectOutcome::UnknownGroup);
}

// Both groups hold the same members but choose differently: `fast` takes the lowest delay and
// moves away from a working choice only for a gain above 50, while `first-alive` takes the
// earliest member that works.
TEST(ProxySet, AutomaticGroupsChooseByTheLastTests) {
    auto result = read(R"(
proxies:
  - {name: a, type: socks5, server: h, port: 1}
  - {name: b, type: socks5, server: h, port: 2}
  - {name: c, type: socks5, server: h, port: 3}
proxy-groups:
  - {name: fast, type: url-test, proxies: [a, b, c], tolerance: 50}
  - {name: first-alive, type: fallback, proxies: [a, b, c]}
)");
    ProxySet set(result.profile);
    // Asks the set again on each call, so it shows the choice after the latest recorded result.
    auto now = [&](const std::string& group) {
        return set.entry(group)->at("now");
    };
    EXPECT_EQ(now("fast"), "a");
    EXPECT_EQ(now("first-alive"), "a");
    struct Step {
        std::string member;
        int delay; // 0: the test failed
        std::string fast;
        std::string first_alive;
    };
    // The steps build on each other, so their order matters. At the fourth, b stands at 200 and c
    // at 180: a gain of 20 is within the tolerance and b stays. At the fifth c drops to 100, a
    // gain of 100, and `fast` moves.
    const std::vector<Step> steps = {
        {"a", 0, "a", "a"},   // nothing has succeeded yet: both keep their first member
        {"c", 300, "c", "c"}, // the only member that works
        {"b", 200, "b", "b"}, // faster than c by more than the tolerance; b comes before c
        {"c", 180, "b", "b"}, // faster, but within the tolerance of b's 200
        {"c", 100, "c", "b"}, // faster by more than the tolerance
        {"a", 400, "c", "a"}, // a works again: first in order, though slowest
        {"c", 0, "b", "a"},   // c fails: the fastest of the rest
        {"a", 0, "b", "b"},   // a fails: the next one that works
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.member + " " + std::to_string(step.delay));
        // The result is recorded under the member's name and not under a group, which is why one
        // call can move both groups.
        set.record_delay(step.member, step.delay);
        EXPECT_EQ(now("fast"), step.fast);
        EXPECT_EQ(now("first-alive"), step.first_alive);
    }
}

// Settings are applied on top of a given record. A value of the wrong kind is reported and skipped
// without stopping the others.
TEST(Settings, YamlSettingsReadCaseInsensitivelyAndSkipWrongKinds) {
    std::vector<std::string> problems;
    auto change = apply_yaml_settings(Settings{}, YAML::Load(R"(
mixed-port: 7890
socks-port: 7891
allow-lan: true
mode: GLOBAL
log-level: warning
ipv6: maybe
tun: {enable: true, stack: system}
)"),
                                      problems);
    EXPECT_EQ(change.settings.mixed_port, 7890);
    EXPECT_EQ(change.settings.socks_port, 7891);
    EXPECT_TRUE(change.settings.allow_lan);
    EXPECT_EQ(change.settings.mode, Mode::Global);
    EXPECT_EQ(change.settings.log_level, LogLevel::Warning);
    // `maybe` is no boolean, so the field keeps the value it came in with.
    EXPECT_FALSE(change.settings.ipv6);
    // The tun switch comes back beside the settings, as a request for the caller to act on, and
    // not as a field of them.
    EXPECT_EQ(change.tun_request, true);
    // One problem in total, so the `stack` key inside `tun` passes without a complaint.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("ipv6"), std::string::npos);
}

TEST(RequestScreening, LoopbackHostsOriginsAndDecoding) {
    for (const char* host : {"127.0.0.1", "127.0.0.1:9090", "localhost", "localhost:1", "[::1]",
                             "[::1]:9090", "127.8.9.10:80"})
        EXPECT_TRUE(is_loopback_host(host)) << host;
    // A host that merely begins with localhost is another machine's name. The port must be a
    // number, and an IPv6 address needs its brackets, so a bare ::1 is refused.
    for (const char* host : {"", "example.com", "localhost.example.com", "127.0.0.1:port", "[::1",
                             "0.0.0.0:9090", "192.168.1.1", "::1"})
        EXPECT_FALSE(is_loopback_host(host)) << host;
    EXPECT_TRUE(is_loopback_origin("http://127.0.0.1:3000"));
    EXPECT_TRUE(is_loopback_origin("https://localhost"));
    // Browsers send the word null for pages without a real origin, so it must not pass for a local
    // one.
    EXPECT_FALSE(is_loopback_origin("null"));
    EXPECT_FALSE(is_loopback_origin("file://"));
    EXPECT_FALSE(is_loopback_origin("http://localhost.attacker.example"));
    // The escapes are UTF-8 bytes, three to each of the two characters. The flag decides about the
    // plus sign: it stays as it is here and becomes a space in the next check.
    EXPECT_EQ(percent_decode("%E8%8A%82%E7%82%B9%20a+b", false), "节点 a+b");
    EXPECT_EQ(percent_decode("a+b", true), "a b");
    // A cut-off or non-hex escape makes the whole decoding fail; it is not passed through as
    // literal text.
    EXPECT_EQ(percent_decode("bad%2", false), std::nullopt);
    EXPECT_EQ(percent_decode("bad%zz", false), std::nullopt);
    auto target = parse_target("/proxies/x/delay?timeout=2900&url=http%3A%2F%2Fa%2Fb");
    ASSERT_TRUE(target);
    EXPECT_EQ(target->path, "/proxies/x/delay");
    EXPECT_EQ(target->query.at("url"), "http://a/b");
}

// A sink may be running on a logging thread when its subscription ends: the end
// waits for that call, and no call begins after it.
TEST(LogHubSubscription, EndsOnlyAfterARunningSinkReturns) {
    LogHub log;
    // Guards `entered`, `released` and `events`, which the sink, the ending thread and the test
    // body share.
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    std::vector<std::string> events;
    // Held by pointer so that another thread can end the subscription at a chosen moment with
    // reset().
    auto subscription = std::make_unique<LogSubscription>(
        log.subscribe(LogLevel::Info, [&](LogLevel, const std::string& text) {
            std::unique_lock lock(mutex);
            entered = true;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
            events.push_back("sink returned from " + text);
        }));
    // The sink blocks whoever logs until `released` is set, so the call needs a thread of its own.
    std::thread logging([&] { log.info("first"); });
    {
        // Without this wait the subscription might end before the sink has started, and the test
        // would prove nothing.
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return entered; });
    }
    std::thread ending([&] {
        // The reset happens before the mutex is taken. Waiting for the sink while holding it would
        // deadlock, because the sink needs the same mutex to return.
        subscription.reset();
        std::lock_guard lock(mutex);
        events.push_back("subscription ended");
    });
    // Time for a faulty end to return early; a sound one waits regardless.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    logging.join();
    ending.join();
    // `released` is still true, so a sink that was wrongly called again would not block but would
    // add a third event and fail the comparison below.
    log.info("second");
    EXPECT_EQ(events, (std::vector<std::string>{"sink returned from first", "subscription ended"}));
}

} // namespace
} // namespace vortan
