// ss nodes through their plugins against ss-server on loopback: the obfs
// plugin in HTTP and TLS mode, whose failover points at a closed port so a
// client without the plugin cannot pass, and v2ray-plugin's WebSocket, plain
// and under TLS, with UDP beside it.
#include "node_checks.h"

#include <gtest/gtest.h>

namespace vortan::testing {
namespace {

constexpr const char* cipher = "aes-256-gcm";
constexpr const char* plugin_password = "plugin-pw";

std::string ss_node(const std::string& name, std::uint16_t port, const std::string& plugin) {
    return "  - {name: " + name + ", type: ss, server: 127.0.0.1, port: " + std::to_string(port) +
           ", cipher: " + cipher + ", password: " + plugin_password + (plugin.empty() ? "" : ", ") +
           plugin + "}\n";
}

std::string pick_profile(const std::string& nodes) {
    return "proxies:\n" + nodes +
           "proxy-groups:\n  - {name: pick, type: select, proxies: [good, wrong]}\n"
           "rules:\n  - MATCH,pick\n";
}

void expect_wrong_fails(CoreHarness& harness, OriginServer& origin) {
    expect_delay(harness, origin, "wrong", false);
    ASSERT_EQ(harness.call("PUT", "/proxies/pick", R"({"name":"wrong"})").status, 204);
    auto refused = harness.curl("socks5h", origin.url("/hello"), {"--max-time", "5"});
    EXPECT_NE(refused.output, "hello from origin");
    ASSERT_EQ(harness.call("PUT", "/proxies/pick", R"({"name":"good"})").status, 204);
    EXPECT_EQ(harness.curl("socks5h", origin.url("/hello")).output, "hello from origin");
}

TEST(ShadowsocksPlugin, ObfsHttpAndTlsWithFailoverToAClosedPort) {
    OriginServer origin;
    for (std::string mode : {"http", "tls"}) {
        SCOPED_TRACE(mode);
        auto port = free_port();
        auto closed = free_port();
        auto server =
            start_ss_server(port, cipher, plugin_password, "obfs-server",
                            "obfs=" + mode + ";failover=127.0.0.1:" + std::to_string(closed));
        CoreHarness harness;
        auto other = mode == "http" ? "tls" : "http";
        ASSERT_EQ(
            harness
                .load_profile(pick_profile(
                    ss_node("good", port,
                            "plugin: obfs, plugin-opts: {mode: " + mode + ", host: www.bing.com}") +
                    ss_node("wrong", port, "") +
                    ss_node("other-mode", port,
                            std::string("plugin: obfs, plugin-opts: {mode: ") + other + "}")))
                .status,
            204);
        expect_transfers_intact(harness, origin);
        expect_large_first_write_relayed(harness, origin);
        expect_delay(harness, origin, "good", true);
        expect_delay(harness, origin, "other-mode", false);
        expect_wrong_fails(harness, origin);
    }
}

// The server runs with mux=0: it then takes the stream itself in WebSocket
// frames, which is what the node speaks (it refuses mux: true).
TEST(ShadowsocksPlugin, V2rayPluginWebSocketPlainAndUnderTls) {
    TempDir dir;
    auto certificate = make_certificate(dir, "v2ray-plugin");
    OriginServer origin;
    UdpEchoServer echo;
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "websocket+tls" : "websocket");
        auto port = free_port();
        auto server =
            start_ss_server(port, cipher, plugin_password, "ss-v2ray-plugin",
                            "server;mux=0;path=/v2p" +
                                (tls ? ";tls;host=localhost;cert=" + certificate.cert.string() +
                                           ";key=" + certificate.key.string()
                                     : std::string()));
        auto opts = [tls](const std::string& path) {
            return "udp: true, plugin: v2ray-plugin, plugin-opts: {mode: websocket, path: " + path +
                   ", mux: false, headers: {User-Agent: pelora-test}" +
                   (tls ? ", tls: true, host: localhost, skip-cert-verify: true" : "") + "}";
        };
        CoreHarness harness;
        ASSERT_EQ(harness
                      .load_profile(pick_profile(ss_node("good", port, opts("/v2p")) +
                                                 ss_node("wrong", port, opts("/elsewhere"))))
                      .status,
                  204);
        expect_transfers_intact(harness, origin);
        expect_delay(harness, origin, "good", true);
        // The plugin carries TCP alone; datagrams go to ss-server's own UDP port.
        expect_datagrams_answered(harness, {&echo});
        expect_websocket_path_named(harness, origin, "wrong", "/elsewhere");
        expect_wrong_fails(harness, origin);
    }
}

} // namespace
} // namespace vortan::testing
