// A node whose connection is opened through another node or group: an ss node
// reached through microsocks, which wants a login, so a hop with the wrong
// password shows the connection really takes the hop.
#include "node_checks.h"

#include <gtest/gtest.h>

namespace vortan::testing {
namespace {

TEST(ChainedNode, SsThroughASocks5NodeOrAGroupOfIt) {
    OriginServer origin;
    auto ss_port = free_port();
    auto ss = start_ss_server(ss_port, "aes-128-gcm", "chain-pw");
    auto hop_port = free_port();
    auto hop = start_microsocks(hop_port, "hopper", "hop-pw");
    auto ss_node = [&](const std::string& name, const std::string& dialer) {
        return "  - {name: " + name +
               ", type: ss, server: 127.0.0.1, port: " + std::to_string(ss_port) +
               ", cipher: aes-128-gcm, password: chain-pw, dialer-proxy: " + dialer + "}\n";
    };
    auto hop_node = [&](const std::string& name, const std::string& password) {
        return "  - {name: " + name +
               ", type: socks5, server: 127.0.0.1, port: " + std::to_string(hop_port) +
               ", username: hopper, password: " + password + "}\n";
    };
    CoreHarness harness;
    ASSERT_EQ(harness
                  .load_profile("proxies:\n" + hop_node("hop", "hop-pw") +
                                hop_node("bad-hop", "wrong") + ss_node("good", "hops") +
                                ss_node("wrong", "bad-hop") + ss_node("through-ss", "good") +
                                "proxy-groups:\n"
                                "  - {name: hops, type: select, proxies: [hop, bad-hop]}\n"
                                "  - {name: pick, type: select, proxies: [good, wrong]}\n"
                                "rules:\n  - MATCH,pick\n")
                  .status,
              204);
    expect_transfers_intact(harness, origin);
    expect_delay(harness, origin, "good", true);
    expect_delay(harness, origin, "wrong", false);

    auto answer = delay_test(harness, "through-ss", origin.url("/generate_204"));
    EXPECT_NE(answer.body.find("only DIRECT, socks5 and http nodes without TLS"), std::string::npos)
        << answer.body;

    // The group's choice is followed at each connection.
    ASSERT_EQ(harness.call("PUT", "/proxies/hops", R"({"name":"bad-hop"})").status, 204);
    expect_delay(harness, origin, "good", false);
    ASSERT_EQ(harness.call("PUT", "/proxies/hops", R"({"name":"hop"})").status, 204);
    EXPECT_EQ(harness.curl("socks5h", origin.url("/hello")).output, "hello from origin");
}

} // namespace
} // namespace vortan::testing
