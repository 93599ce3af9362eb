// SOCKS5 UDP ASSOCIATE on the mixed port with a real client's view: datagrams
// to a DNS-like echo server, DIRECT, through ss-server and through a socks5
// node (v2ray) that relays UDP; rules, and the end of associations.
#include "core_harness.h"
#include "wire/socks5.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vortan::testing {
namespace {

using udp = asio::ip::udp;
namespace socks5 = wire::socks5;

// A SOCKS5 client that asks for UDP ASSOCIATE and talks through the relay.
class UdpClient {
public:
    explicit UdpClient(std::uint16_t mixed_port) : control_(io_), socket_(io_) {
        control_.connect({asio::ip::make_address("127.0.0.1"), mixed_port});
        asio::write(control_, asio::buffer(socks5::encode_greeting(false)));
        std::array<char, 2> choice;
        asio::read(control_, asio::buffer(choice));
        socket_.open(udp::v4());
        socket_.bind({asio::ip::make_address("127.0.0.1"), 0});
        auto request = socks5::encode_request(socks5::Command::UdpAssociate,
                                              {"127.0.0.1", socket_.local_endpoint().port()});
        asio::write(control_, asio::buffer(*request));
        std::string reply(10, '\0');
        asio::read(control_, asio::buffer(reply));
        auto read = socks5::read_reply(reply);
        if (read.status != socks5::Status::Complete || read.reply != socks5::Reply::Succeeded)
            throw std::runtime_error("UDP ASSOCIATE refused");
        relay_ = udp::endpoint(asio::ip::make_address(read.bound.host), read.bound.port);
        timeval limit{3, 0};
        ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }

    // Sends one datagram and returns the answer's source and payload; nothing
    // when no answer comes within three seconds.
    std::optional<std::pair<Destination, std::string>> ask(const Destination& to,
                                                           const std::string& payload) {
        socket_.send_to(asio::buffer(*socks5::encode_udp_header(to) + payload), relay_);
        std::array<char, 65536> buffer;
        // A plain recv: Asio's own would wait past the receive timeout.
        auto n = ::recv(socket_.native_handle(), buffer.data(), buffer.size(), 0);
        if (n < 0)
            return std::nullopt;
        std::string_view datagram(buffer.data(), static_cast<std::size_t>(n));
        auto read = socks5::read_udp_datagram(datagram);
        if (read.status != socks5::Status::Complete)
            return std::nullopt;
        return std::pair{read.destination, std::string(datagram.substr(read.header_size))};
    }

    void close_control() { control_.close(); }
    tcp::socket& control() { return control_; }
    const udp::endpoint& relay() const { return relay_; }

private:
    asio::io_context io_;
    tcp::socket control_;
    udp::socket socket_;
    udp::endpoint relay_;
};

// Whether the core let go of its UDP port: it can be bound again. Polls.
bool port_released(const udp::endpoint& endpoint) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    asio::io_context io;
    while (std::chrono::steady_clock::now() < deadline) {
        udp::socket probe(io);
        boost::system::error_code ec;
        probe.open(udp::v4(), ec);
        probe.bind(endpoint, ec);
        if (!ec)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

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
        std::string query = "query for " + c.member + std::string(1, '\0') + "\xff";
        auto answer = client.ask(target, query);
        ASSERT_EQ(answer.has_value(), c.answered);
        if (c.answered) {
            EXPECT_EQ(answer->second, "answer:" + query);
            EXPECT_EQ(answer->first, target);
            auto second = client.ask(target, "again");
            ASSERT_TRUE(second);
            EXPECT_EQ(second->second, "answer:again");
        }
    }
}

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

TEST(UdpAssociate, EndsWithItsConnectionOrAfterAQuietSpell) {
    UdpEchoServer echo;
    Timeouts quick;
    quick.udp_idle = std::chrono::seconds(1);
    {
        CoreHarness harness;
        UdpClient client(harness.mixed_port());
        ASSERT_TRUE(client.ask({"127.0.0.1", echo.port()}, "one"));
        client.close_control();
        EXPECT_TRUE(port_released(client.relay()));
    }
    CoreHarness harness("", quick);
    UdpClient client(harness.mixed_port());
    ASSERT_TRUE(client.ask({"127.0.0.1", echo.port()}, "one"));
    EXPECT_TRUE(port_released(client.relay()));
    // The core closed the client's TCP connection as well.
    std::array<char, 16> buffer;
    boost::system::error_code ec;
    client.control().read_some(asio::buffer(buffer), ec);
    EXPECT_EQ(ec, asio::error::eof);
}

} // namespace
} // namespace vortan::testing
