// TUN mode end to end, in the namespaces of network_lab.h: programs in the
// client namespace (curl) use no proxy settings at all, and everything they
// send goes through the core. Needs root; everything made is removed,
// whatever the outcome.
#include "tun_lab_test.h"

#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

namespace vortan::testing {
namespace {

using nlohmann::json;

using TunNamespace = TunLabTest;

TEST_F(TunNamespace, EveryProgramGoesThroughTheRulesAndSwitchingOffRestoresTheRoutes) {
    core_ = std::make_unique<CoreProcess>(*lab_, home_);
    ASSERT_EQ(core_->call("GET", "/").first, 200);
    ASSERT_EQ(core_->call("PATCH", "/configs", R"({"tun": {"enable": true}})").first, 204);
    auto configs = core_->configs();
    ASSERT_EQ(configs["tun"]["enable"], true) << configs["tun-error"];
    EXPECT_EQ(configs["tun"]["device"], "pelora-tun");
    EXPECT_EQ(configs["tun"]["auto-route"], true);
    EXPECT_EQ(configs["tun-error"], "");

    // The namespace's own name server is asked through the device, and the core answers.
    auto looked_up = lab_->in_client({"getent", "ahostsv4", "web.test"});
    EXPECT_EQ(looked_up.output.rfind("198.18.", 0), 0u) << looked_up.output;
    auto page = fetch(*lab_, "http://web.test/hello");
    EXPECT_EQ(page.exit_code, 0);
    EXPECT_EQ(page.output, "hello from /hello");
    // By name, for domain rules: the fake address was turned back into it.
    EXPECT_NE(core_->log().find(" --> web.test:80 match no rule matched"), std::string::npos);
    EXPECT_EQ(udp_exchange(*lab_, "ping"), "echo:ping");
    // The core's own connections bypass the device, so delay tests still work.
    auto delay = core_->call("GET", "/proxies/DIRECT/delay?timeout=5000&url=http%3A%2F%2F" +
                                        web_address + "%2Fdelay");
    EXPECT_EQ(delay.first, 200) << delay.second;
    EXPECT_NE(core_->log().find("[TUN UDP] "), std::string::npos);
    EXPECT_EQ(fetch(*lab_, "http://" + blocked_address + "/bare").output, "hello from /bare");

    const std::string rules = "rules:\n  - DOMAIN,blocked.test,REJECT\n  - IP-CIDR," +
                              blocked_address + "/32,REJECT\n  - MATCH,DIRECT\n";
    auto profile = home_.write("rules.yaml", rules);
    ASSERT_EQ(core_->call("PUT", "/configs", json{{"path", profile.string()}}.dump()).first, 204);
    EXPECT_EQ(core_->configs()["tun"]["enable"], true);
    struct Case {
        std::string url;
        bool served;
    };
    const Case cases[] = {
        {"http://web.test/again", true},
        {"http://blocked.test/", false},
        {"http://" + blocked_address + "/", false},
        {"http://" + web_address + "/bare", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(fetch(*lab_, c.url).exit_code == 0, c.served);
    }

    // IPv6 is off: a routed IPv6 address is refused, not reached around the device.
    int before_v6 = servers_->web6_connections();
    EXPECT_NE(fetch(*lab_, "http://[" + web_address_v6 + "]/", {"-6"}).exit_code, 0);
    EXPECT_EQ(servers_->web6_connections(), before_v6);

    ASSERT_EQ(core_->call("PATCH", "/configs", R"({"tun": {"enable": false}})").first, 204);
    EXPECT_EQ(core_->configs()["tun"]["enable"], false);
    expect_routing_restored();
}

TEST_F(TunNamespace, AKilledCoreLeavesNoRouteOrRuleBehind) {
    core_ = std::make_unique<CoreProcess>(*lab_, home_);
    ASSERT_EQ(core_->call("PATCH", "/configs", R"({"tun": {"enable": true}})").first, 204);
    ASSERT_EQ(core_->configs()["tun"]["enable"], true);
    ASSERT_NE(lab_->routing_state(), before_);
    core_->stop(SIGKILL);
    expect_routing_restored();

    // A new run starts cleanly over whatever is left, and ends cleanly.
    core_ = std::make_unique<CoreProcess>(*lab_, home_);
    ASSERT_EQ(core_->call("PATCH", "/configs", R"({"tun": {"enable": true}})").first, 204);
    ASSERT_EQ(core_->configs()["tun"]["enable"], true);
    EXPECT_EQ(fetch(*lab_, "http://web.test/after").output, "hello from /after");
    core_->stop(SIGTERM);
    expect_routing_restored();
}

} // namespace
} // namespace vortan::testing
