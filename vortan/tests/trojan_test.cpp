// trojan nodes against Debian's trojan server on loopback, with a certificate
// made for the run: TCP both ways, UDP framed in the TLS connection, and the
// ways a node fails; over WebSocket against v2ray's trojan inbound.
#include "node_checks.h"
#include "warning_log.h"

#include <gtest/gtest.h>

namespace vortan::testing {
namespace {

TEST(TrojanNode, AgainstTheTrojanServer) {
    TempDir dir;
    auto certificate = make_certificate(dir, "trojan");
    OriginServer origin;
    UdpEchoServer echo;
    auto port = free_port();
    // What is not trojan goes to the origin, which cannot make sense of it.
    auto server = start_trojan(port, certificate, "trojan-secret", origin.port(), dir);

    CoreHarness harness;
    WarningLog warnings(harness.core());
    auto node = [port](const std::string& name, const std::string& more) {
        return "  - {name: " + name +
               ", type: trojan, server: 127.0.0.1, port: " + std::to_string(port) + more + "}\n";
    };
    ASSERT_EQ(
        harness
            .load_profile(
                "proxies:\n" +
                node("good", ", password: trojan-secret, sni: localhost, "
                             "skip-cert-verify: true, udp: true") +
                node("strict", ", password: trojan-secret") +
                node("bad", ", password: not-the-secret, skip-cert-verify: true") +
                "proxy-groups:\n  - {name: pick, type: select, proxies: [good, strict, bad]}\n"
                "rules:\n  - MATCH,pick\n")
            .status,
        204);

    expect_transfers_intact(harness, origin);
    GreetingServer greeter;
    expect_greeting_relayed(harness, greeter);
    expect_delay(harness, origin, "good", true);
    expect_delay(harness, origin, "strict", false);
    expect_delay(harness, origin, "bad", false);

    expect_datagrams_answered(harness, {&echo});

    // Without skip-cert-verify the made-up certificate is refused, and the log says why.
    ASSERT_EQ(harness.call("PUT", "/proxies/pick", R"({"name":"strict"})").status, 204);
    auto refused = harness.curl("socks5h", origin.url("/hello"));
    EXPECT_NE(refused.output, "hello from origin");
    EXPECT_TRUE(warnings.shows({"trojan node 'strict'", "certificate was refused"}));

    // A wrong password reaches the fallback, not the destination; the core serves on.
    ASSERT_EQ(harness.call("PUT", "/proxies/pick", R"({"name":"bad"})").status, 204);
    auto wrong = harness.curl("socks5h", origin.url("/hello"), {"--max-time", "5"});
    EXPECT_NE(wrong.output, "hello from origin");
    ASSERT_EQ(harness.call("PUT", "/proxies/pick", R"({"name":"good"})").status, 204);
    EXPECT_EQ(harness.curl("socks5h", origin.url("/hello")).output, "hello from origin");
}

// Over WebSocket under TLS against v2ray's trojan inbound: TCP both ways, UDP
// framed in the WebSocket stream, a delay test, and a wrong path or password
// failing cleanly.
TEST(TrojanNode, OverWebSocketAgainstV2ray) {
    TempDir dir;
    auto certificate = make_certificate(dir, "trojan-ws");
    OriginServer origin;
    UdpEchoServer echo;
    auto port = free_port();
    nlohmann::json inbound = {{"protocol", "trojan"},
                              {"settings", {{"clients", {{{"password", "trojan-secret"}}}}}},
                              {"streamSettings", v2ray_websocket_stream("/tr", &certificate)}};
    auto server = start_v2ray(port, inbound.dump(), dir);

    CoreHarness harness;
    auto node = [port](const std::string& name, const std::string& path,
                       const std::string& password) {
        return "  - {name: " + name +
               ", type: trojan, server: 127.0.0.1, port: " + std::to_string(port) +
               ", password: " + password +
               ", sni: localhost, skip-cert-verify: true, udp: true, network: ws, "
               "ws-opts: {path: " +
               path + ", headers: {Host: trojan.example}}}\n";
    };
    ASSERT_EQ(harness
                  .load_profile("proxies:\n" + node("good", "/tr", "trojan-secret") +
                                node("wrong-path", "/elsewhere", "trojan-secret") +
                                node("bad", "/tr", "not-the-secret") +
                                "proxy-groups:\n  - {name: pick, type: select, proxies: [good, "
                                "wrong-path, bad]}\nrules:\n  - MATCH,pick\n")
                  .status,
              204);
    expect_transfers_intact(harness, origin);
    expect_delay(harness, origin, "good", true);
    // One destination: v2ray 4.34's trojan inbound writes the answers of two
    // destinations into its WebSocket at once and at times crashes on it.
    expect_datagrams_answered(harness, {&echo});

    expect_websocket_path_named(harness, origin, "wrong-path", "/elsewhere");
    for (const char* failing : {"wrong-path", "bad"}) {
        SCOPED_TRACE(failing);
        expect_delay(harness, origin, failing, false);
        ASSERT_EQ(
            harness.call("PUT", "/proxies/pick", nlohmann::json{{"name", failing}}.dump()).status,
            204);
        auto refused = harness.curl("socks5h", origin.url("/hello"), {"--max-time", "5"});
        EXPECT_NE(refused.output, "hello from origin");
    }
    ASSERT_EQ(harness.call("PUT", "/proxies/pick", R"({"name":"good"})").status, 204);
    EXPECT_EQ(harness.curl("socks5h", origin.url("/hello")).output, "hello from origin");
}

// A TLS server that is no trojan server answers the request with an HTTP error:
// the node gets no delay, and neither does any address answering an error.
TEST(TrojanNode, AimedAtAPlainHttpsServerGetsNoDelay) {
    TempDir dir;
    auto certificate = make_certificate(dir, "web");
    auto https_port = free_port();
    auto https_server = start_nginx(https_port, dir, &certificate);
    TempDir plain_dir;
    auto http_port = free_port();
    auto http_server = start_nginx(http_port, plain_dir);
    ASSERT_TRUE(wait_for_port(https_port));
    ASSERT_TRUE(wait_for_port(http_port));

    CoreHarness harness;
    ASSERT_EQ(
        harness
            .load_profile("proxies:\n  - {name: web, type: trojan, server: 127.0.0.1, port: " +
                          std::to_string(https_port) +
                          ", password: anything, skip-cert-verify: true}\n"
                          "rules:\n  - MATCH,DIRECT\n")
            .status,
        204);
    auto plain = "http://127.0.0.1:" + std::to_string(http_port);
    struct Case {
        std::string node;
        std::string url;
        std::string failure; // empty when the test should give a delay
    };
    const std::vector<Case> cases = {
        {"DIRECT", plain + "/generate_204", ""},
        {"DIRECT", plain + "/no-such-page", "unexpected status 404"},
        {"web", plain + "/generate_204", "unexpected status 400"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.node + " " + c.url);
        auto answer = delay_test(harness, c.node, c.url);
        auto body = nlohmann::json::parse(answer.body);
        if (c.failure.empty()) {
            EXPECT_EQ(answer.status, 200) << answer.body;
            EXPECT_GT(body["delay"].get<int>(), 0);
            continue;
        }
        EXPECT_EQ(answer.status, 503);
        EXPECT_NE(body["message"].get<std::string>().find(c.failure), std::string::npos)
            << answer.body;
        auto entry = nlohmann::json::parse(harness.call("GET", "/proxies/" + c.node).body);
        ASSERT_FALSE(entry["history"].empty());
        EXPECT_EQ(entry["history"].back()["delay"], 0);
    }
}

} // namespace
} // namespace vortan::testing
