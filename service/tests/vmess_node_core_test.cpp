// The service's VMess-over-WebSocket node as the real core reaches it, from
// the very entry the subscription profile lists, against a local origin and
// local UDP echo servers.
#include "core_harness.h"
#include "node_checks.h"
#include "proxy_nodes.h"
#include "subscription_profile.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <yaml-cpp/yaml.h>

namespace pelora::service {
namespace {

using vortan::testing::CoreHarness;
using vortan::testing::OriginServer;

constexpr const char* kOtherUuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

// The profile's entry of the pool's vmess node, as one line of YAML.
YAML::Node vmessEntry(const ProxyNodePool& pool, const std::string& delayUrl) {
    const YAML::Node profile = YAML::Load(buildProfileYaml(pool.nodes(), delayUrl));
    for (const auto& proxy : profile["proxies"])
        if (proxy["type"].as<std::string>() == "vmess")
            return YAML::Clone(proxy);
    throw std::runtime_error("the profile lists no vmess node");
}

std::string flowYaml(const YAML::Node& node) {
    YAML::Emitter out;
    out << YAML::Flow << node;
    return out.c_str();
}

TEST(VmessWebSocketNodeThroughCore, CarriesTransfersDatagramsAndDelayTestsAndRefusesAnotherUuid) {
    ProxyNodePool pool({std::chrono::milliseconds{0}});
    OriginServer origin;
    const YAML::Node good = vmessEntry(pool, origin.url("/generate_204"));
    const auto name = good["name"].as<std::string>();
    YAML::Node stranger = YAML::Clone(good);
    stranger["name"] = "stranger";
    stranger["uuid"] = kOtherUuid;

    CoreHarness harness;
    const auto loaded =
        harness.load_profile("proxies:\n  - " + flowYaml(good) + "\n  - " + flowYaml(stranger) +
                             "\nproxy-groups:\n  - {name: pick, type: select, proxies: [\"" + name +
                             "\", stranger]}\nrules:\n  - MATCH,pick\n");
    ASSERT_EQ(loaded.status, 204) << loaded.body;

    vortan::testing::expect_transfers_intact(harness, origin);
    vortan::testing::expect_delay(harness, origin, vortan::testing::percent_encode(name), true);
    // Datagrams to two destinations, each answered from where it went.
    vortan::testing::UdpEchoServer echo;
    vortan::testing::UdpEchoServer otherEcho;
    vortan::testing::expect_datagrams_answered(harness, {&echo, &otherEcho});

    // Another user's requests get no answer: the delay test and a download
    // through that entry fail, each with a reason, and the node serves on.
    const auto refused =
        vortan::testing::delay_test(harness, "stranger", origin.url("/generate_204"));
    EXPECT_TRUE(refused.status == 408 || refused.status == 503) << refused.body;
    EXPECT_NE(nlohmann::json::parse(refused.body).value("message", "").find("uuid"),
              std::string::npos)
        << refused.body;
    ASSERT_EQ(harness.call("PUT", "/proxies/pick", R"({"name":"stranger"})").status, 204);
    const auto cut = harness.curl("socks5h", origin.url("/hello"), {"--max-time", "10"});
    EXPECT_NE(cut.exit_code, 0);
    EXPECT_EQ(cut.output.find("hello from origin"), std::string::npos);
    const auto back = nlohmann::json{{"name", name}}.dump();
    ASSERT_EQ(harness.call("PUT", "/proxies/pick", back).status, 204);
    EXPECT_EQ(harness.curl("socks5h", origin.url("/hello")).output, "hello from origin");
}

} // namespace
} // namespace pelora::service
