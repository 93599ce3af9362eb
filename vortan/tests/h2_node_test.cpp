// vmess, vless and trojan nodes over HTTP/2 under TLS against v2ray as the
// server on loopback: downloads and uploads compared byte for byte, some far
// beyond the first windows, an upload the destination does not take, UDP,
// delay tests and a wrong path that fails with an error naming it.
#include "node_checks.h"
#include "warning_log.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <poll.h>

namespace vortan::testing {
namespace {

using nlohmann::json;

std::string h2_node(const std::string& name, const std::string& type, std::uint16_t port,
                    const std::string& path, const std::string& keys) {
    return "  - {name: " + name + ", type: " + type +
           ", server: 127.0.0.1, port: " + std::to_string(port) +
           ", udp: true, network: h2, h2-opts: {host: [h2.example], path: " + path +
           "}, servername: localhost, sni: localhost, skip-cert-verify: true, " + keys + "}\n";
}

std::string pick_group() {
    return "proxy-groups:\n  - {name: pick, type: select, proxies: [good, wrong-path]}\n"
           "rules:\n  - MATCH,pick\n";
}

TEST(Http2Node, VmessOverHttp2AgainstV2ray) {
    TempDir dir;
    auto certificate = make_certificate(dir, "h2");
    OriginServer origin;
    UdpEchoServer echo;
    auto port = free_port();
    json inbound = {{"protocol", "vmess"},
                    {"settings", {{"clients", {{{"id", user_id}, {"alterId", 0}}}}}},
                    {"streamSettings", v2ray_h2_stream("/ray", "h2.example", certificate)}};
    auto server = start_v2ray(port, inbound.dump(), dir);

    CoreHarness harness;
    WarningLog warnings(harness.core());
    auto vmess = std::string("uuid: ") + user_id + ", alterId: 0, cipher: auto, tls: true";
    ASSERT_EQ(harness
                  .load_profile("proxies:\n" + h2_node("good", "vmess", port, "/ray", vmess) +
                                h2_node("wrong-path", "vmess", port, "/elsewhere", vmess) +
                                pick_group())
                  .status,
              204);
    expect_transfers_intact(harness, origin);
    expect_delay(harness, origin, "good", true);

    // Far beyond the windows either side opens first: the server's updates
    // must reach the client, and the client must wait for them.
    constexpr std::size_t large = 8 * 1024 * 1024;
    auto download = harness.curl("socks5h", origin.url("/pattern/" + std::to_string(large)));
    EXPECT_EQ(download.exit_code, 0);
    EXPECT_TRUE(download.output == byte_pattern(large)) << download.output.size() << " bytes";
    auto body = harness.home().write("large.bin", byte_pattern(4 * 1024 * 1024));
    // Through a tunnel, and through the HTTP proxy's forwarding, which sends
    // the whole body before it reads the answer.
    for (const char* scheme : {"socks5h", "http"}) {
        SCOPED_TRACE(scheme);
        auto upload =
            harness.curl(scheme, origin.url("/echo"), {"--data-binary", "@" + body.string()});
        EXPECT_EQ(upload.exit_code, 0);
        EXPECT_TRUE(upload.output == "path=/echo body=" + byte_pattern(4 * 1024 * 1024))
            << upload.output.size() << " bytes";
    }

    expect_datagrams_answered(harness, {&echo});

    auto refused_test = delay_test(harness, "wrong-path", origin.url("/generate_204"));
    EXPECT_NE(refused_test.status, 200);
    EXPECT_NE(refused_test.body.find("vmess node 'wrong-path' HTTP/2 stream of path '/elsewhere': "
                                     "the server answered status 404"),
              std::string::npos)
        << refused_test.body;
    ASSERT_EQ(harness.call("PUT", "/proxies/pick", R"({"name":"wrong-path"})").status, 204);
    auto refused = harness.curl("socks5h", origin.url("/hello"), {"--max-time", "5"});
    EXPECT_NE(refused.output, "hello from origin");
    EXPECT_TRUE(warnings.shows({"vmess node 'wrong-path'", "path '/elsewhere'"}));
}

// The HTTP proxy's forwarding sends a request's whole body before it reads the
// answer. A body the destination does not take must wait in the client, not
// pile up in the core: the client's writes stall long before the body is out.
TEST(Http2Node, ForwardedUploadWaitsForTheServersWindow) {
    TempDir dir;
    auto certificate = make_certificate(dir, "h2-window");
    auto port = free_port();
    json inbound = {{"protocol", "vmess"},
                    {"settings", {{"clients", {{{"id", user_id}, {"alterId", 0}}}}}},
                    {"streamSettings", v2ray_h2_stream("/ray", "h2.example", certificate)}};
    auto server = start_v2ray(port, inbound.dump(), dir);
    // Listening, never accepting: the kernel takes the connection, and nobody
    // reads what arrives once its buffer is full.
    asio::io_context io;
    tcp::acceptor deaf(io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto deaf_port = deaf.local_endpoint().port();

    CoreHarness harness;
    auto vmess = std::string("uuid: ") + user_id + ", alterId: 0, cipher: auto, tls: true";
    ASSERT_EQ(harness
                  .load_profile("proxies:\n" + h2_node("good", "vmess", port, "/ray", vmess) +
                                "rules:\n  - MATCH,good\n")
                  .status,
              204);

    constexpr std::size_t body_size = 256u << 20;
    tcp::socket client(io);
    client.connect({asio::ip::make_address("127.0.0.1"), harness.mixed_port()});
    const auto head = "POST http://127.0.0.1:" + std::to_string(deaf_port) +
                      "/upload HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(deaf_port) +
                      "\r\nContent-Length: " + std::to_string(body_size) + "\r\n\r\n";
    asio::write(client, asio::buffer(head));
    client.non_blocking(true);
    const std::string chunk(1 << 20, 'u');
    std::size_t sent = 0;
    // Writes until nothing has been taken for 3 s, or the whole body is out.
    while (sent < body_size) {
        pollfd writable{client.native_handle(), POLLOUT, 0};
        if (::poll(&writable, 1, 3000) != 1)
            break;
        boost::system::error_code ec;
        const auto n = client.write_some(
            asio::buffer(chunk.data(), std::min(chunk.size(), body_size - sent)), ec);
        if (ec && ec != asio::error::would_block)
            break;
        sent += n;
    }
    EXPECT_LT(sent, body_size / 4) << "the core took " << (sent >> 20) << " MiB of the body";
}

TEST(Http2Node, VlessAndTrojanOverHttp2AgainstV2ray) {
    TempDir dir;
    auto certificate = make_certificate(dir, "h2-other");
    OriginServer origin;
    UdpEchoServer echo;
    struct Case {
        const char* type;
        json settings;
        std::string keys;
    };
    const Case cases[] = {
        {"vless",
         {{"clients", {{{"id", user_id}}}}, {"decryption", "none"}},
         std::string("uuid: ") + user_id + ", tls: true, flow: ''"},
        {"trojan", {{"clients", {{{"password", "trojan-secret"}}}}}, "password: trojan-secret"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        auto port = free_port();
        json inbound = {{"protocol", c.type},
                        {"settings", c.settings},
                        {"streamSettings", v2ray_h2_stream("/h2", "h2.example", certificate)}};
        auto server = start_v2ray(port, inbound.dump(), dir);

        CoreHarness harness;
        ASSERT_EQ(harness
                      .load_profile("proxies:\n" + h2_node("good", c.type, port, "/h2", c.keys) +
                                    h2_node("wrong-path", c.type, port, "/elsewhere", c.keys) +
                                    pick_group())
                      .status,
                  204);
        expect_transfers_intact(harness, origin);
        expect_delay(harness, origin, "good", true);
        expect_delay(harness, origin, "wrong-path", false);
        expect_datagrams_answered(harness, {&echo});
    }
}

} // namespace
} // namespace vortan::testing
