// trojan nodes against Debian's trojan server on loopback, with a certificate
// made for the run: TCP both ways, UDP framed in the TLS connection, and the
// ways a node fails.
#include "node_checks.h"
#include "udp_client.h"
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
    expect_delay(harness, origin, "good", true);
    expect_delay(harness, origin, "strict", false);
    expect_delay(harness, origin, "bad", false);

    UdpClient client(harness.mixed_port());
    for (const std::string& payload :
         {std::string("first"), std::string(1400, 'u'), std::string("third")}) {
        auto answer = client.ask({"127.0.0.1", echo.port()}, payload);
        ASSERT_TRUE(answer.has_value()) << payload.size() << " bytes";
        EXPECT_EQ(answer->first, (Destination{"127.0.0.1", echo.port()}));
        EXPECT_EQ(answer->second, "answer:" + payload);
    }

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

} // namespace
} // namespace vortan::testing
