// vmess nodes over WebSocket, plain and under TLS, against v2ray as the server
// on loopback: a download compared byte for byte, UDP, a delay test and a
// wrong path that fails cleanly.
#include "node_checks.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vortan::testing {
namespace {

using nlohmann::json;

// The node's own entry; `extra` adds keys.
std::string ws_node(const std::string& name, const std::string& type, std::uint16_t port,
                    const std::string& path, bool tls, const std::string& extra) {
    // `extra` goes last, just before the closing brace, so it must hold at least one key and no
    // trailing comma. The path is the part that has to match the server for the node to work.
    return "  - {name: " + name + ", type: " + type +
           ", server: 127.0.0.1, port: " + std::to_string(port) +
           ", udp: true, network: ws, ws-opts: {path: " + path + ", headers: {Host: ray.example}}" +
           (tls ? ", tls: true, servername: localhost, sni: localhost, skip-cert-verify: true"
                : "") +
           ", " + extra + "}\n";
}

// The failure is checked three ways: by the delay test, by the warning that names the path, and by
// a real request. It needs a group `pick` with members `good` and `wrong-path`. A failed ASSERT
// leaves this helper but not the calling test.
void check_wrong_path(CoreHarness& harness, OriginServer& origin) {
    expect_delay(harness, origin, "wrong-path", false);
    expect_websocket_path_named(harness, origin, "wrong-path", "/elsewhere");
    ASSERT_EQ(harness.call("PUT", "/proxies/pick", R"({"name":"wrong-path"})").status, 204);
    auto refused = harness.curl("socks5h", origin.url("/hello"), {"--max-time", "5"});
    // A non-zero exit shows that curl saw an error, rather than some other page delivered as a
    // success.
    EXPECT_NE(refused.exit_code, 0);
    EXPECT_NE(refused.output, "hello from origin");
    // The group is put back so that checks after this helper would again run over the working
    // node.
    ASSERT_EQ(harness.call("PUT", "/proxies/pick", R"({"name":"good"})").status, 204);
}

// These member names must equal those given to `ws_node`, and `good` stands first because the test
// transfers data before it selects anything.
std::string pick_group() {
    return "proxy-groups:\n  - {name: pick, type: select, proxies: [good, wrong-path]}\n"
           "rules:\n  - MATCH,pick\n";
}

TEST(WebSocketNode, VmessOverWebSocketPlainAndUnderTls) {
    TempDir dir;
    auto certificate = make_certificate(dir, "ws");
    OriginServer origin;
    UdpEchoServer echo;
    GreetingServer greeter;
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "ws+tls" : "ws");
        auto port = free_port();
        // The server listens on the path /ray; a null certificate pointer asks for the plain
        // stream.
        json inbound = {
            {"protocol", "vmess"},
            {"settings", {{"clients", {{{"id", user_id}, {"alterId", 0}}}}}},
            {"streamSettings", v2ray_websocket_stream("/ray", tls ? &certificate : nullptr)}};
        auto server = start_v2ray(port, inbound.dump(), dir);

        CoreHarness harness;
        auto vmess = std::string("uuid: ") + user_id + ", alterId: 0, cipher: auto";
        // Both nodes use the same port and user, so the path is the one difference that can make
        // the second fail.
        ASSERT_EQ(harness
                      .load_profile("proxies:\n" +
                                    ws_node("good", "vmess", port, "/ray", tls, vmess) +
                                    ws_node("wrong-path", "vmess", port, "/elsewhere", tls, vmess) +
                                    pick_group())
                      .status,
                  204);
        expect_transfers_intact(harness, origin);
        expect_greeting_relayed(harness, greeter);
        expect_delay(harness, origin, "good", true);

        expect_datagrams_answered(harness, {&echo});
        // This runs last because it switches the group away from the good node for a while.
        check_wrong_path(harness, origin);
    }
}

} // namespace
} // namespace vortan::testing
