// vless nodes against v2ray as the server on loopback, over TCP with TLS and
// over WebSocket: TCP both ways, UDP, a delay test, and a wrong uuid failing.
#include "node_checks.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vortan::testing {
namespace {

using nlohmann::json;

// Each round starts a server and a fresh core on a new port. The checks on the good node come
// before the group is switched to the bad one, because transfers and datagrams follow the group's
// current member.
TEST(VlessNode, OverTlsAndOverWebSocketAgainstV2ray) {
    TempDir dir;
    auto certificate = make_certificate(dir, "vless");
    OriginServer origin;
    UdpEchoServer echo;
    // TLS is paired with plain TCP and left out for WebSocket, so each round exercises one layer
    // beneath vless.
    for (bool websocket : {false, true}) {
        SCOPED_TRACE(websocket ? "ws" : "tcp+tls");
        auto port = free_port();
        json stream = {{"network", websocket ? "ws" : "tcp"}};
        if (websocket)
            stream["wsSettings"] = {{"path", "/vl"}};
        else
            stream.update(v2ray_tls_stream(certificate));
        json inbound = {{"protocol", "vless"},
                        {"settings", {{"clients", {{{"id", user_id}}}}, {"decryption", "none"}}},
                        {"streamSettings", stream}};
        auto server = start_v2ray(port, inbound.dump(), dir);

        CoreHarness harness;
        // The two nodes differ in name and uuid alone, so a failure of `bad` comes from its
        // identity. The path or the TLS keys must match the server's stream settings above.
        auto node = [&](const std::string& name, const std::string& id) {
            return "  - {name: " + name +
                   ", type: vless, server: 127.0.0.1, port: " + std::to_string(port) +
                   ", uuid: " + id + ", udp: true, flow: ''" +
                   (websocket ? ", network: ws, ws-opts: {path: /vl}"
                              : ", tls: true, servername: localhost, skip-cert-verify: true") +
                   "}\n";
        };
        ASSERT_EQ(harness
                      .load_profile("proxies:\n" + node("good", user_id) + node("bad", other_id) +
                                    "proxy-groups:\n"
                                    "  - {name: pick, type: select, proxies: [good, bad]}\n"
                                    "rules:\n  - MATCH,pick\n")
                      .status,
                  204);
        expect_transfers_intact(harness, origin);
        // Delay tests name their node, so `bad` can be tested while `good` is still selected.
        expect_delay(harness, origin, "good", true);
        expect_delay(harness, origin, "bad", false);

        expect_datagrams_answered(harness, {&echo});

        ASSERT_EQ(harness.call("PUT", "/proxies/pick", R"({"name":"bad"})").status, 204);
        // The time limit bounds the wait should the server keep the connection open without
        // answering.
        auto refused = harness.curl("socks5h", origin.url("/hello"), {"--max-time", "5"});
        EXPECT_NE(refused.output, "hello from origin");
    }
}

} // namespace
} // namespace vortan::testing
