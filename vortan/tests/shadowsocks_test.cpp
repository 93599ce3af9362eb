// ss nodes against real servers on loopback: shadowsocks-libev's ss-server for
// each cipher, and v2ray as a second opinion.
#include "core_harness.h"
#include "node_checks.h"
#include "warning_log.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vortan::testing {
namespace {

using nlohmann::json;

// Both nodes share one server, port and cipher and differ only in password, so when `good` passes
// and `bad` fails, the password is the cause. The rule sends all traffic to `pick`, so whichever
// node is selected there carries the curl requests. The password is pasted unescaped into
// single-quoted YAML, so it must not contain a single quote.
std::string ss_profile(std::uint16_t port, const std::string& cipher, const std::string& password) {
    auto server = "server: 127.0.0.1, port: " + std::to_string(port) + ", cipher: " + cipher;
    return "proxies:\n"
           "  - {name: good, type: ss, " +
           server + ", password: '" + password +
           "', udp: true}\n"
           "  - {name: bad, type: ss, " +
           server + ", password: 'not-" + password +
           "'}\n"
           "proxy-groups:\n"
           "  - {name: pick, type: select, proxies: [good, bad]}\n"
           "rules:\n  - MATCH,pick\n";
}

TEST(ShadowsocksNode, EachCipherAgainstSsServer) {
    OriginServer origin;
    GreetingServer greeter;
    for (std::string cipher : {"aes-128-gcm", "aes-256-gcm", "chacha20-ietf-poly1305"}) {
        SCOPED_TRACE(cipher);
        auto port = free_port();
        auto server = start_ss_server(port, cipher, "pw-" + cipher);
        CoreHarness harness;
        // Declared after the harness because it is built on the harness's core; destruction runs
        // in reverse, so the log goes first.
        WarningLog warnings(harness.core());
        ASSERT_EQ(harness.load_profile(ss_profile(port, cipher, "pw-" + cipher)).status, 204);

        expect_transfers_intact(harness, origin);
        expect_greeting_relayed(harness, greeter);
        expect_delay(harness, origin, "good", true);
        expect_delay(harness, origin, "bad", false);

        // The delay checks name their node, but curl follows the group, so `pick` must be switched
        // before the request.
        ASSERT_EQ(harness.call("PUT", "/proxies/pick", R"({"name":"bad"})").status, 204);
        // ss-server stays silent towards a wrong password; the client gives up.
        auto refused = harness.curl("socks5h", origin.url("/hello"), {"--max-time", "3"});
        // Empty output passes too; only the origin's own text would show that the wrong password
        // got through.
        EXPECT_NE(refused.output, "hello from origin");
        EXPECT_TRUE(warnings.shows({"ss node 'bad'", "password"}));
        // The connection ended cleanly: the core serves on.
        ASSERT_EQ(harness.call("PUT", "/proxies/pick", R"({"name":"good"})").status, 204);
        EXPECT_EQ(harness.curl("socks5h", origin.url("/hello")).output, "hello from origin");
    }
}

TEST(ShadowsocksNode, V2rayAsTheServer) {
    OriginServer origin;
    TempDir dir;
    // v2ray's names for the same three ciphers.
    const std::vector<std::pair<std::string, std::string>> ciphers = {
        {"aes-128-gcm", "aes-128-gcm"},
        {"aes-256-gcm", "aes-256-gcm"},
        {"chacha20-ietf-poly1305", "chacha20-poly1305"},
    };
    // The first name goes into the node's profile, the second into the server's settings; they
    // differ only for chacha20.
    for (const auto& [cipher, v2ray_method] : ciphers) {
        SCOPED_TRACE(cipher);
        auto port = free_port();
        auto server = start_v2ray(
            port,
            json{{"protocol", "shadowsocks"},
                 {"settings",
                  {{"method", v2ray_method}, {"password", "v2-secret"}, {"network", "tcp,udp"}}}}
                .dump(),
            dir);
        CoreHarness harness;
        ASSERT_EQ(harness.load_profile(ss_profile(port, cipher, "v2-secret")).status, 204);
        expect_transfers_intact(harness, origin);
        expect_delay(harness, origin, "good", true);
    }
}

TEST(ShadowsocksNode, AServerSendingGarbageIsCutOffWithALogLine) {
    // Answers every connection with bytes that are no valid chunk.
    asio::io_context io;
    // Port 0 lets the system choose, and the acceptor listens once constructed, so a connection
    // made before the thread reaches accept waits in the queue.
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    std::thread server([&] {
        // One turn for the curl request and one for the delay check.
        for (int i = 0; i < 2; ++i) {
            boost::system::error_code ec;
            auto socket = acceptor.accept(ec);
            if (ec)
                return;
            std::array<char, 512> request;
            socket.read_some(asio::buffer(request), ec);
            // With aes-128-gcm the client takes the first 16 bytes as the salt and the next 18 as
            // the sealed length, 2 bytes plus a 16-byte tag. 200 bytes cover both, so the failure
            // is in authentication and not a short read.
            asio::write(socket, asio::buffer(std::string(200, 'g')), ec);
            socket.shutdown(tcp::socket::shutdown_both, ec);
        }
    });
    CoreHarness harness;
    WarningLog warnings(harness.core());
    ASSERT_EQ(
        harness.load_profile(ss_profile(acceptor.local_endpoint().port(), "aes-128-gcm", "pw"))
            .status,
        204);
    OriginServer origin;
    auto result = harness.curl("socks5h", origin.url("/hello"));
    EXPECT_TRUE(result.output.empty()) << result.output;
    EXPECT_TRUE(warnings.shows({"ss node 'good'", "authentication"}));
    expect_delay(harness, origin, "good", false);
    // Wakes the server thread should a connection not have come.
    ::shutdown(acceptor.native_handle(), SHUT_RDWR);
    // The thread uses `acceptor` by reference, so it must end before that goes out of scope;
    // destroying a joinable std::thread would also terminate the program.
    server.join();
}

} // namespace
} // namespace vortan::testing
