// SOCKS5 UDP ASSOCIATE on the mixed port with a real client's view: datagrams
// to a DNS-like echo server, DIRECT, through ss-server and through a socks5
// node (v2ray) that relays UDP; rules, and the end of associations.
#include "core_harness.h"
#include "udp_client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vortan::testing {
namespace {

namespace socks5 = wire::socks5;

// Whether the core let go of its UDP port: it can be bound again. Polls.
bool port_released(const udp::endpoint& endpoint) {
    // The core releases the port some time after the event that ends the association, so one
    // attempt would race with it. Twenty seconds is the ceiling, and a released port returns at
    // once.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    asio::io_context io;
    while (std::chrono::steady_clock::now() < deadline) {
        // A new probe is made each round and closes at the end of its scope, so a failed attempt
        // leaves nothing behind that could hold the port.
        udp::socket probe(io);
        boost::system::error_code ec;
        probe.open(udp::v4(), ec);
        probe.bind(endpoint, ec);
        // `bind` overwrites the code from `open`, but binding a socket that failed to open fails
        // too, so checking once is enough.
        if (!ec)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// One profile holds all the routes behind the select group `pick`. The loop switches the group
// through the API and sends the same kind of query each time, so a difference in outcome comes
// from the chosen member.
TEST(UdpAssociate, EchoesComeBackDirectThroughSsAndThroughASocks5Node) {
    UdpEchoServer echo;
    TempDir dir;
    auto ss_port = free_port();
    auto ss_server = start_ss_server(ss_port, "aes-256-gcm", "udp-pw");
    auto socks_port = free_port();
    auto socks_node = start_v2ray(
        socks_port,
        R"({"protocol": "socks", "settings": {"auth": "noauth", "udp": true, "ip": "127.0.0.1"}})",
        dir);
    CoreHarness harness;
    auto server = [](std::uint16_t port) {
        return "server: 127.0.0.1, port: " + std::to_string(port);
    };
    // `tcp-only` points at the same server, cipher and password as `ss` and differs in lacking
    // `udp: true`. Its silence therefore shows that the flag is honoured, not that the server is
    // unreachable.
    ASSERT_EQ(harness
                  .load_profile("proxies:\n"
                                "  - {name: ss, type: ss, " +
                                server(ss_port) +
                                ", cipher: aes-256-gcm, password: udp-pw, udp: true}\n"
                                "  - {name: socks, type: socks5, " +
                                server(socks_port) +
                                ", udp: true}\n"
                                "  - {name: tcp-only, type: ss, " +
                                server(ss_port) +
                                ", cipher: aes-256-gcm, password: udp-pw}\n"
                                "proxy-groups:\n"
                                "  - {name: pick, type: select, proxies: [DIRECT, ss, socks, "
                                "tcp-only, REJECT]}\n"
                                "rules:\n  - MATCH,pick\n")
                  .status,
              204);
    const Destination target{"127.0.0.1", echo.port()};
    struct Case {
        std::string member;
        bool answered;
    };
    // An unanswered case costs the full three-second receive limit of `ask`.
    for (const auto& c : std::vector<Case>{{"DIRECT", true},
                                           {"ss", true},
                                           {"socks", true},
                                           {"tcp-only", false},
                                           {"REJECT", false}}) {
        SCOPED_TRACE(c.member);
        ASSERT_EQ(
            harness.call("PUT", "/proxies/pick", nlohmann::json{{"name", c.member}}.dump()).status,
            204);
        // Routing is decided per association and destination: a fresh association each time.
        UdpClient client(harness.mixed_port());
        // A zero byte and 0xff make the payload binary, so a relay that treats it as text or stops
        // at a terminator is caught. The zero is added as a counted string because a plain literal
        // would end there.
        std::string query = "query for " + c.member + std::string(1, '\0') + "\xff";
        auto answer = client.ask(target, query);
        ASSERT_EQ(answer.has_value(), c.answered);
        if (c.answered) {
            EXPECT_EQ(answer->second, "answer:" + query);
            // The reply header must name the echo server as the source, not the relay or the proxy
            // node.
            EXPECT_EQ(answer->first, target);
            // A second query on the same association shows that the route stays usable after its
            // first datagram.
            auto second = client.ask(target, "again");
            ASSERT_TRUE(second);
            EXPECT_EQ(second->second, "answer:again");
        }
    }
}

// Both queries go through one client, and the allowed one comes first: once it is answered, the
// later silence can be put down to the rule and not to a broken association.
TEST(UdpAssociate, RulesChooseTheRouteForDatagrams) {
    UdpEchoServer echo;
    CoreHarness harness;
    ASSERT_EQ(harness
                  .load_profile("rules:\n  - IP-CIDR,127.0.0.2/32,REJECT,no-resolve\n"
                                "  - MATCH,DIRECT\n")
                  .status,
              204);
    UdpClient client(harness.mixed_port());
    EXPECT_TRUE(client.ask({"127.0.0.1", echo.port()}, "allowed"));
    EXPECT_FALSE(client.ask({"127.0.0.2", echo.port()}, "rejected"));
}

// Two ways to end an association are checked with separate cores: the client closing its TCP
// connection, and no datagrams for the idle time.
TEST(UdpAssociate, EndsWithItsConnectionOrAfterAQuietSpell) {
    UdpEchoServer echo;
    Timeouts quick;
    quick.udp_idle = std::chrono::seconds(1);
    {
        // The inner scope tears down the first core and client before the second pair starts. This
        // core has the default timeouts, so the short idle limit plays no part in it.
        CoreHarness harness;
        UdpClient client(harness.mixed_port());
        ASSERT_TRUE(client.ask({"127.0.0.1", echo.port()}, "one"));
        client.close_control();
        EXPECT_TRUE(port_released(client.relay()));
    }
    // Here the control connection stays open, which leaves the one-second idle limit as the reason
    // for the port to be released.
    CoreHarness harness("", quick);
    UdpClient client(harness.mixed_port());
    ASSERT_TRUE(client.ask({"127.0.0.1", echo.port()}, "one"));
    EXPECT_TRUE(port_released(client.relay()));
    // The core closed the client's TCP connection as well.
    std::array<char, 16> buffer;
    boost::system::error_code ec;
    // This blocks until the core closes its side; end of file means an orderly close, with no
    // unread data before it.
    client.control().read_some(asio::buffer(buffer), ec);
    EXPECT_EQ(ec, asio::error::eof);
}

// The connection list is read while the association is still open, then its entry is deleted
// through the API, and the effect is checked on the port, the TCP connection and the list.
TEST(UdpAssociate, EachDestinationIsListedAndClosingOneEndsTheAssociation) {
    UdpEchoServer echo;
    CoreHarness harness;
    ASSERT_EQ(harness.load_profile("rules:\n  - IP-CIDR,127.0.0.0/8,DIRECT,no-resolve\n").status,
              204);
    UdpClient client(harness.mixed_port());
    // Two datagrams to one destination must share a single entry, whose counters then add up both.
    ASSERT_TRUE(client.ask({"127.0.0.1", echo.port()}, "first"));
    ASSERT_TRUE(client.ask({"127.0.0.1", echo.port()}, "second"));

    auto listed = nlohmann::json::parse(harness.call("GET", "/connections").body);
    ASSERT_EQ(listed["connections"].size(), 1u) << listed.dump();
    const auto& entry = listed["connections"][0];
    EXPECT_EQ(entry["network"], "udp");
    EXPECT_EQ(entry["inbound"], "SOCKS5");
    EXPECT_EQ(entry["host"], "127.0.0.1");
    EXPECT_EQ(entry["address"], "127.0.0.1");
    EXPECT_EQ(entry["port"], echo.port());
    EXPECT_EQ(entry["rule"], "IP-CIDR");
    EXPECT_EQ(entry["rulePayload"], "127.0.0.0/8");
    EXPECT_EQ(entry["chain"], nlohmann::json({"DIRECT"}));
    // The first datagram, which waited for its route, counts too.
    EXPECT_EQ(entry["upload"], std::string("firstsecond").size());
    // Payload bytes alone are counted, without the SOCKS5 header: 5 + 6 = 11 up, and 12 + 13 = 25
    // down.
    EXPECT_EQ(entry["download"], std::string("answer:firstanswer:second").size());

    auto id = entry["id"].get<std::string>();
    // The id comes from the listing, so this is the entry that the two queries made.
    EXPECT_EQ(harness.call("DELETE", "/connections/" + id).status, 204);
    EXPECT_TRUE(port_released(client.relay()));
    std::array<char, 16> buffer;
    boost::system::error_code ec;
    client.control().read_some(asio::buffer(buffer), ec);
    // Either ending is accepted, since the point is that the connection is gone, not how it was
    // closed.
    EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
    EXPECT_EQ(nlohmann::json::parse(harness.call("GET", "/connections").body)["connections"].size(),
              0u);
}

// One client sends to two destinations with different routes. The first route hangs for the whole
// test and the second fails at first, then must recover once its node is started.
TEST(UdpAssociate, AFailedRouteIsTriedAgainAndASlowOneHoldsUpNoOther) {
    UdpEchoServer echo;
    TempDir dir;
    // Takes connections and never answers: a socks5 node stuck in its handshake.
    asio::io_context io;
    // The system completes TCP connections for a listening socket even though nothing here calls
    // accept, so the core connects and then waits for a greeting that never comes.
    tcp::acceptor silent(io, {asio::ip::make_address("127.0.0.1"), 0});
    auto later_port = free_port();
    Timeouts patient;
    // The limit is longer than the waits in this test, so the stuck route does not turn into a
    // failed one halfway through.
    patient.connect = std::chrono::seconds(120);
    CoreHarness harness("", patient);
    auto node = [](const std::string& name, std::uint16_t port) {
        return "  - {name: " + name +
               ", type: socks5, server: 127.0.0.1, port: " + std::to_string(port) +
               ", udp: true}\n";
    };
    ASSERT_EQ(harness
                  .load_profile("proxies:\n" + node("silent", silent.local_endpoint().port()) +
                                node("later", later_port) +
                                "rules:\n  - IP-CIDR,127.0.0.2/32,silent,no-resolve\n"
                                "  - MATCH,later\n")
                  .status,
              204);
    // The same association is kept to the end: a new one would have no failed route to try again
    // and no held one beside it.
    UdpClient client(harness.mixed_port());
    // Its upstream stays in the making for as long as the test runs.
    EXPECT_FALSE(client.ask({"127.0.0.2", echo.port()}, "held"));
    // Nothing listens for the node yet: the route fails.
    EXPECT_FALSE(client.ask({"127.0.0.1", echo.port()}, "too early"));

    auto socks_node = start_v2ray(
        later_port,
        R"({"protocol": "socks", "settings": {"auth": "noauth", "udp": true, "ip": "127.0.0.1"}})",
        dir);
    // Waiting for the port first keeps the node's start-up time out of the retry period below.
    ASSERT_TRUE(wait_for_port(later_port));
    std::optional<std::pair<Destination, std::string>> answer;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Each round waits up to three seconds for an answer, so the loop sends a fresh datagram
    // repeatedly until one gets through or a minute has passed.
    while (!answer && std::chrono::steady_clock::now() < give_up)
        answer = client.ask({"127.0.0.1", echo.port()}, "on retry");
    ASSERT_TRUE(answer);
    // The text ties the answer to a retry; a late reply to "too early" would fail here.
    EXPECT_EQ(answer->second, "answer:on retry");
}

} // namespace
} // namespace vortan::testing
