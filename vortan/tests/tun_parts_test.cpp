// TUN mode's parts without a device: DNS messages, fake addresses, the TCP
// translation table, the network plan and the name server choice.
#include "tun/dns_client.h"
#include "tun/dns_message.h"
#include "tun/fake_ip_pool.h"
#include "tun/network_setup.h"
#include "tun/tcp_nat.h"

#include <gtest/gtest.h>

namespace vortan::tun {
namespace {

using Bytes = std::vector<std::uint8_t>;

// `wire_name` goes in as it is, with its length bytes and closing zero, so broken names can be
// built too. `questions` sets just the count in the header; one question follows whatever it says.
// The final 0, 1 is the Internet class.
Bytes query_for(const std::string& wire_name, std::uint16_t type = dns::type_a,
                std::uint8_t flags = 0x01, std::uint8_t questions = 1) {
    Bytes out = {0xbe, 0xef, flags, 0x00, 0, questions, 0, 0, 0, 0, 0, 0};
    out.insert(out.end(), wire_name.begin(), wire_name.end());
    out.insert(out.end(),
               {static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type), 0, 1});
    return out;
}

// The length 10 is given because the text holds a zero byte: 1 + 3 + 1 + 4 + 1. The upper-case
// label shows that names are read in lower case.
const std::string web_test("\x03web\x04TEST\x00", 10);

TEST(TunDns, QueriesAreReadOnlyWhenTheyAreOneStandardQuestion) {
    auto question = dns::read_query(query_for(web_test));
    ASSERT_TRUE(question);
    EXPECT_EQ(question->id, 0xbeef);
    EXPECT_EQ(question->name, "web.test");
    EXPECT_EQ(question->type, dns::type_a);
    // The offset just behind the question: 12 bytes of header, 10 of name, 4 of type and class.
    EXPECT_EQ(question->end, 12u + 10u + 4u);

    struct Case {
        const char* name;
        Bytes message;
    };
    Bytes cut = query_for(web_test);
    cut.pop_back();
    // Flag byte 0x81 has the response bit set, and 0x09 holds operation code 1. The pointer c0 0c
    // leads to offset 12, which is its own place. Length 0x3f asks for 63 bytes where fewer
    // follow, and 0x43 starts with the bits 01, which are neither a label nor a pointer.
    const Case refused[] = {
        {"a response", query_for(web_test, dns::type_a, 0x81)},
        {"an inverse query", query_for(web_test, dns::type_a, 0x09)},
        {"two questions", query_for(web_test, dns::type_a, 0x01, 2)},
        {"no question", query_for(web_test, dns::type_a, 0x01, 0)},
        {"a pointer for a name", query_for(std::string("\xc0\x0c", 2))},
        {"a label beyond the end", query_for(std::string("\x3fweb", 4))},
        {"a reserved label kind", query_for(std::string("\x43web\x00", 5))},
        {"cut short", cut},
        {"only a header", Bytes(12, 0)},
    };
    for (const auto& c : refused)
        EXPECT_FALSE(dns::read_query(c.message)) << c.name;
}

TEST(TunDns, AnswersCarryTheAddressesAndReadBack) {
    auto query = query_for(web_test);
    auto question = *dns::read_query(query);
    std::vector<IpAddress> addresses = {IpAddress::v4(0xc6120003), IpAddress::v4(0x0a000001)};
    auto answer = dns::build_answer(query, question, addresses, 1);
    EXPECT_EQ(answer[2] & 0x81, 0x81); // a response, recursion desired as asked
    auto read = dns::read_answer_addresses(answer, 0xbeef);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, addresses);
    EXPECT_FALSE(dns::read_answer_addresses(answer, 0xbeee)); // another query's ID
    EXPECT_FALSE(dns::read_answer_addresses(query, 0xbeef));  // not an answer

    auto failure = dns::build_error(query, question, dns::rcode_server_failure);
    EXPECT_EQ(failure[3] & 0x0f, dns::rcode_server_failure);
    // An error from the server reads as an empty list, not as nullopt. Nullopt is kept for
    // messages that do not answer this query or cannot be read.
    EXPECT_EQ(dns::read_answer_addresses(failure, 0xbeef), std::vector<IpAddress>{});

    // An upstream's answer: a CNAME first, names compressed, an AAAA record.
    Bytes upstream = {0xbe, 0xef, 0x81, 0x80, 0, 1, 0, 3, 0, 0, 0, 0};
    upstream.insert(upstream.end(), web_test.begin(), web_test.end());
    upstream.insert(upstream.end(), {0, 1, 0, 1});
    // Pointer c0 0c stands for the question's name at offset 12. Type 5 is a CNAME, which the
    // reader must step over by its data length of 2 to reach the address records.
    upstream.insert(upstream.end(), {0xc0, 12, 0, 5, 0, 1, 0, 0, 0, 60, 0, 2, 0xc0, 12});
    upstream.insert(upstream.end(), {0xc0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 10, 201, 0, 1});
    upstream.insert(upstream.end(), {0xc0, 12, 0, 28, 0, 1, 0, 0, 0, 60, 0, 16});
    upstream.insert(upstream.end(), 15, 0);
    upstream.push_back(1);
    auto found = dns::read_answer_addresses(upstream, 0xbeef);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 2u);
    EXPECT_EQ((*found)[0].text(), "10.201.0.1");
    EXPECT_EQ((*found)[1].text(), "::1");
    // The header promises three answers, so a message cut anywhere must be refused as a whole,
    // even when the addresses before the cut were readable.
    for (std::size_t n = 12; n < upstream.size(); ++n)
        EXPECT_FALSE(dns::read_answer_addresses(std::span(upstream).first(n), 0xbeef)) << n;
    Bytes loop = upstream;
    // 12 + 10 + 4 = 26 is where the first answer starts, and byte 27 is the low half of its
    // pointer. The reader must give up here, since following the pointer would not end.
    loop[12 + 10 + 4 + 1] = 12 + 10 + 4; // the first answer's name points at itself
    EXPECT_FALSE(dns::read_answer_addresses(loop, 0xbeef));
}

TEST(TunDns, OwnQueriesWriteNamesOrNothing) {
    // The closing dot of a full name is accepted and adds no empty label, as the name read back
    // shows.
    auto query = dns::build_query(7, "web.test.", dns::type_aaaa);
    auto question = dns::read_query(query);
    ASSERT_TRUE(question);
    EXPECT_EQ(question->name, "web.test");
    EXPECT_EQ(question->type, dns::type_aaaa);
    EXPECT_EQ(question->end, query.size());
    // Labels may have 63 bytes at most, because the two upper bits of the length byte mark other
    // kinds; 64 is the first length that does not fit.
    std::string long_label(68, 'x'); // a label of 64, a dot, a label of 3
    long_label[64] = '.';
    const std::string too_long(254, 'x');
    const std::vector<std::string> bad_names = {"", ".", "a..b", ".a", long_label, too_long};
    for (const auto& bad : bad_names)
        EXPECT_TRUE(dns::build_query(7, bad, dns::type_a).empty()) << bad;
}

TEST(TunFakeIp, NamesGetStableAddressesAndTheOldestMakesRoom) {
    // A /28 has 16 addresses: .0 and .15 are left out, .1 is the device, .2 the relay, and names
    // get .3 to .14.
    FakeIpPool pool(*parse_ipv4_range("198.18.0.1/28"));
    EXPECT_EQ(pool.device_address().text(), "198.18.0.1");
    EXPECT_EQ(pool.relay_address().text(), "198.18.0.2");
    auto first = pool.address_for("a.test");
    EXPECT_EQ(first.text(), "198.18.0.3");
    EXPECT_EQ(pool.address_for("a.test"), first);
    EXPECT_EQ(pool.name_for(first), "a.test");
    auto v4 = [](const std::string& text) {
        return IpAddress::v4(parse_ipv4_range(text + "/28")->first);
    };
    // Addresses in the range that are not given to names must have no name, and neither must those
    // outside it, such as .16.
    for (const char* outside :
         {"198.18.0.1", "198.18.0.2", "198.18.0.15", "198.18.0.16", "10.0.0.3"})
        EXPECT_FALSE(pool.name_for(v4(outside))) << outside;
    // A /28 leaves twelve addresses for names; the thirteenth name takes the first's.
    for (int i = 1; i < 12; ++i)
        pool.address_for("n" + std::to_string(i) + ".test");
    auto thirteenth = pool.address_for("late.test");
    EXPECT_EQ(thirteenth, first);
    EXPECT_EQ(pool.name_for(first), "late.test");
    // Having lost its address, a.test counts as a new name. It must not push out late.test, which
    // has only just moved in.
    EXPECT_NE(pool.address_for("a.test"), first);
}

TEST(TunNat, FlowsOpenOnlyWithSynAndPortsComeBackAfterIdling) {
    TcpNat nat(std::chrono::seconds(60));
    // Time is passed into each call, so the test can let flows grow idle without sleeping.
    auto now = TcpNat::Clock::now();
    auto endpoint = [](std::uint32_t address, std::uint16_t port) {
        return Endpoint{IpAddress::v4(address), port};
    };
    TcpFlow one{endpoint(0xc6120001, 40000), endpoint(0x0ac90001, 80)};
    TcpFlow two{endpoint(0xc6120001, 40001), endpoint(0x0ac90001, 80)};
    // Without a SYN an unknown flow gets no port, so stray segments of old connections cannot use
    // up the table.
    EXPECT_FALSE(nat.port_for(one, false, now));
    auto port = nat.port_for(one, true, now);
    ASSERT_TRUE(port);
    EXPECT_EQ(*port, TcpNat::first_port);
    EXPECT_EQ(nat.port_for(one, false, now), port);
    EXPECT_EQ(nat.port_for(one, true, now), port); // a repeated SYN
    auto other = nat.port_for(two, true, now);
    ASSERT_TRUE(other);
    EXPECT_NE(*other, *port);
    auto back = nat.flow_at(*port, now);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->client, one.client);
    EXPECT_EQ(back->target, one.target);
    // Port 80 lies below the table's range, while 65535 is within it but not handed out yet; both
    // must come back empty.
    EXPECT_FALSE(nat.flow_at(80, now));
    EXPECT_FALSE(nat.flow_at(65535, now));

    // Every port taken and busy: no new flow. Once idle, they are handed out again.
    for (std::uint32_t i = 2; i < 65536 - TcpNat::first_port; ++i)
        ASSERT_TRUE(nat.port_for({endpoint(0xc6120001, 1), endpoint(i, 1)}, true, now));
    TcpFlow late{endpoint(0xc6120001, 2), endpoint(0x0ac90001, 80)};
    // Each flow was seen at `now`, so none has been idle for 60 s. The new flow is refused rather
    // than given the port of a live one.
    EXPECT_FALSE(nat.port_for(late, true, now));
    auto reused = nat.port_for(late, true, now + std::chrono::seconds(61));
    ASSERT_TRUE(reused);
    EXPECT_EQ(*reused, *port);
    EXPECT_EQ(nat.flow_at(*port, now)->client, late.client);
    // Its port now belongs to `late`, so a segment of the old flow must not be sent into the new
    // connection.
    EXPECT_FALSE(nat.port_for(one, false, now)); // the old flow is gone
}

TEST(TunNetworkPlan, RoutesComeWithAutoRouteAndTeardownUndoesThem) {
    DeviceNetwork network{"pelora-tun", 9000, "198.18.0.1/16", true};
    auto plan = plan_network(network);
    // Joins each command's words with spaces, so a whole plan can be compared as readable lines.
    auto words = [](const std::vector<Command>& commands) {
        std::vector<std::string> lines;
        for (const auto& command : commands) {
            std::string line;
            for (const auto& word : command)
                line += (line.empty() ? "" : " ") + word;
            lines.push_back(line);
        }
        return lines;
    };
    // Order matters: the device is addressed and up before routes name it, and a table has its
    // default route before a rule sends traffic there. The rule skips packets marked 20556, which
    // keep to the usual routes. `replace` also works when the entry exists already, and `nodad`
    // makes the IPv6 address usable without waiting for duplicate detection.
    EXPECT_EQ(words(plan.setup), (std::vector<std::string>{
                                     "-4 addr replace 198.18.0.1/16 dev pelora-tun",
                                     "-6 addr replace fdfe:dcba:9876::1/126 dev pelora-tun nodad",
                                     "link set dev pelora-tun mtu 9000 up",
                                     "-4 route replace default dev pelora-tun table 20556",
                                     "-4 rule add not fwmark 20556 table 20556 pref 9045",
                                     "-6 route replace default dev pelora-tun table 20556",
                                     "-6 rule add not fwmark 20556 table 20556 pref 9045",
                                 }));
    // For each family the rule goes before its table is emptied, the reverse of setup.
    EXPECT_EQ(words(plan.teardown), (std::vector<std::string>{
                                        "-4 rule del not fwmark 20556 table 20556 pref 9045",
                                        "-4 route flush table 20556",
                                        "-6 rule del not fwmark 20556 table 20556 pref 9045",
                                        "-6 route flush table 20556",
                                    }));
    // Found by preference alone, so a rule left by an earlier run goes even if its other parts
    // differ.
    EXPECT_EQ(words(plan.leftovers),
              (std::vector<std::string>{"-4 rule del pref 9045", "-6 rule del pref 9045"}));

    auto plain = plan_network({"utun9", 1500, "198.19.0.1/24", false});
    // Without auto-route just the two addresses and the link command remain. No rule or table was
    // made, so there is nothing to undo.
    EXPECT_EQ(plain.setup.size(), 3u);
    EXPECT_EQ(plain.setup[0][3], "198.19.0.1/24");
    EXPECT_EQ(plain.setup[2], (Command{"link", "set", "dev", "utun9", "mtu", "1500", "up"}));
    EXPECT_TRUE(plain.teardown.empty());
    EXPECT_TRUE(plain.leftovers.empty());
}

TEST(TunNameServers, FromTheProfileElseFromResolvConf) {
    // Repeated spaces are accepted, and a nameserver line without an address is skipped rather
    // than returned as an empty entry.
    EXPECT_EQ(read_resolv_conf("# comment\nnameserver 10.0.0.1\nsearch lan\n"
                               "nameserver   fd00::53\nnameserver\noptions edns0\n"),
              (std::vector<std::string>{"10.0.0.1", "fd00::53"}));
    struct Case {
        const char* text;
        std::optional<udp::endpoint> expected;
    };
    auto at = [](const char* address, unsigned short port) {
        return udp::endpoint(asio::ip::make_address(address), port);
    };
    // The port is 53 unless given. An IPv6 address needs brackets to carry one, since the last
    // part of fd00::53 would otherwise pass for a port. Other transports and host names are
    // refused; a name would need a name server to look it up first.
    const Case cases[] = {
        {"10.0.0.1", at("10.0.0.1", 53)},
        {"udp://10.0.0.1:5353", at("10.0.0.1", 5353)},
        {"10.0.0.1:54", at("10.0.0.1", 54)},
        {"fd00::53", at("fd00::53", 53)},
        {"[fd00::53]:5353", at("fd00::53", 5353)},
        {"tcp://10.0.0.1", std::nullopt},
        {"tls://dns.example:853", std::nullopt},
        {"https://dns.example/dns-query", std::nullopt},
        {"dns.example", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_name_server(c.text), c.expected) << c.text;

    DnsSettings dns;
    dns.nameserver = {"10.0.0.1", "tls://dns.example"};
    dns.fallback = {"udp://10.0.0.2:53"};
    std::vector<std::string> problems;
    // Usable entries keep their order, nameserver before fallback. One that cannot be used is
    // reported in `problems` and does not stop the others.
    auto servers = DnsClient::choose_servers(dns, problems);
    EXPECT_EQ(servers, (std::vector<udp::endpoint>{at("10.0.0.1", 53), at("10.0.0.2", 53)}));
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("tls://dns.example"), std::string::npos);
}

} // namespace
} // namespace vortan::tun
