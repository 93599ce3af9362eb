// vmess nodes against v2ray as the server on loopback, for each cipher, over
// plain TCP and over TLS with a certificate made for the run: TCP both ways
// and UDP, a datagram per chunk.
#include "node_checks.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vortan::testing {
namespace {

using nlohmann::json;

TEST(VmessNode, EachCipherWithAndWithoutTlsAgainstV2ray) {
    TempDir dir;
    auto certificate = make_certificate(dir, "vmess");
    OriginServer origin;
    UdpEchoServer echo;
    UdpEchoServer other_echo;
    for (std::string cipher : {"aes-128-gcm", "chacha20-poly1305", "none"}) {
        for (bool tls : {false, true}) {
            SCOPED_TRACE(cipher + (tls ? " over TLS" : ""));
            auto port = free_port();
            json inbound = {{"protocol", "vmess"},
                            {"settings", {{"clients", {{{"id", user_id}, {"alterId", 0}}}}}}};
            if (tls)
                inbound["streamSettings"] = v2ray_tls_stream(certificate);
            auto server = start_v2ray(port, inbound.dump(), dir);

            CoreHarness harness;
            auto node = [&](const std::string& name, const std::string& id) {
                return "  - {name: " + name +
                       ", type: vmess, server: 127.0.0.1, port: " + std::to_string(port) +
                       ", uuid: " + id + ", alterId: 0, udp: true, cipher: " + cipher +
                       (tls ? ", tls: true, servername: localhost, skip-cert-verify: true" : "") +
                       "}\n";
            };
            ASSERT_EQ(harness
                          .load_profile("proxies:\n" + node("good", user_id) +
                                        node("bad", other_id) +
                                        "proxy-groups:\n"
                                        "  - {name: pick, type: select, proxies: [good, bad]}\n"
                                        "rules:\n  - MATCH,pick\n")
                          .status,
                      204);

            expect_transfers_intact(harness, origin);
            expect_delay(harness, origin, "good", true);
            expect_delay(harness, origin, "bad", false);

            // Two destinations in turn: each has its own connection, and the
            // answers keep their datagrams' boundaries and sources.
            expect_datagrams_answered(harness, {&echo, &other_echo});

            ASSERT_EQ(harness.call("PUT", "/proxies/pick", R"({"name":"bad"})").status, 204);
            auto refused = harness.curl("socks5h", origin.url("/hello"), {"--max-time", "5"});
            EXPECT_NE(refused.output, "hello from origin");
            ASSERT_EQ(harness.call("PUT", "/proxies/pick", R"({"name":"good"})").status, 204);
            EXPECT_EQ(harness.curl("socks5h", origin.url("/hello")).output, "hello from origin");
        }
    }
}

// A node written for the legacy header reaches a server configured with an
// alterId above 0, which accepts the AEAD header all the same.
TEST(VmessNode, AlterIdAboveZeroSpeaksTheAeadHeader) {
    TempDir dir;
    OriginServer origin;
    auto port = free_port();
    json inbound = {{"protocol", "vmess"},
                    {"settings", {{"clients", {{{"id", user_id}, {"alterId", 64}}}}}}};
    auto server = start_v2ray(port, inbound.dump(), dir);
    CoreHarness harness;
    ASSERT_EQ(
        harness
            .load_profile("proxies:\n  - {name: legacy, type: vmess, server: 127.0.0.1, port: " +
                          std::to_string(port) + ", uuid: " + user_id +
                          ", alterId: 64, cipher: auto}\nrules:\n  - MATCH,legacy\n")
            .status,
        204);
    expect_transfers_intact(harness, origin);
    expect_delay(harness, origin, "legacy", true);
}

} // namespace
} // namespace vortan::testing
