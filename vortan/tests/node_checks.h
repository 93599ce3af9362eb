// What every proxy node must do through the core, checked against a local origin.
#pragma once

#include "core_harness.h"
#include "socks5_connect.h"
#include "udp_client.h"

#include <array>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace vortan::testing {

// The user the node tests' servers accept, and one they do not.
inline constexpr const char* user_id = "b831381d-6324-4d53-ad4f-8cda48b30811";
inline constexpr const char* other_id = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

// Downloads and uploads through the selected node must arrive byte for byte,
// over SOCKS5 and over the HTTP proxy's forwarding alike.
inline void expect_transfers_intact(CoreHarness& harness, OriginServer& origin) {
    auto download = harness.curl("socks5h", origin.url("/pattern/300000"));
    EXPECT_EQ(download.exit_code, 0);
    EXPECT_TRUE(download.output == byte_pattern(300000)) << download.output.size() << " bytes";
    auto forwarded = harness.curl("http", origin.url("/pattern/20000"));
    EXPECT_TRUE(forwarded.output == byte_pattern(20000)) << forwarded.output.size() << " bytes";
    auto body = harness.home().write("upload.bin", byte_pattern(70000));
    auto upload =
        harness.curl("socks5", origin.url("/echo"), {"--data-binary", "@" + body.string()});
    EXPECT_TRUE(upload.output == "path=/echo body=" + byte_pattern(70000));
}

// The controller's delay test of `node` against `url`.
inline HttpAnswer delay_test(CoreHarness& harness, const std::string& node,
                             const std::string& url) {
    return harness.call("GET",
                        "/proxies/" + node + "/delay?timeout=3000&url=" + percent_encode(url));
}

// A delay test through the node: a delay when `works`, an error answer otherwise.
inline void expect_delay(CoreHarness& harness, OriginServer& origin, const std::string& node,
                         bool works) {
    auto answer = delay_test(harness, node, origin.url("/generate_204"));
    if (works) {
        ASSERT_EQ(answer.status, 200) << node << ": " << answer.body;
        EXPECT_GT(nlohmann::json::parse(answer.body)["delay"].get<int>(), 0);
    } else {
        EXPECT_TRUE(answer.status == 408 || answer.status == 503) << node << ": " << answer.body;
        EXPECT_TRUE(nlohmann::json::parse(answer.body).contains("message"));
    }
}

// The delay test through a node whose WebSocket path the server refuses names
// that path, so the user knows what to check.
inline void expect_websocket_path_named(CoreHarness& harness, OriginServer& origin,
                                        const std::string& node, const std::string& path) {
    auto answer = delay_test(harness, node, origin.url("/generate_204"));
    EXPECT_NE(answer.body.find("WebSocket upgrade of path '" + path + "'"), std::string::npos)
        << node << ": " << answer.body;
}

// Datagrams through the selected node, to each echo server in turn, come back
// answered from their destination with their boundaries kept.
inline void expect_datagrams_answered(CoreHarness& harness,
                                      const std::vector<const UdpEchoServer*>& echoes) {
    UdpClient client(harness.mixed_port());
    for (const std::string& payload :
         {std::string("first"), std::string(1400, 'u'), std::string("third")}) {
        for (const auto* echo : echoes) {
            Destination to{"127.0.0.1", echo->port()};
            auto answer = client.ask(to, payload);
            ASSERT_TRUE(answer.has_value()) << payload.size() << " bytes to " << to.text();
            EXPECT_EQ(answer->first, to);
            EXPECT_EQ(answer->second, "answer:" + payload);
        }
    }
}

// A SOCKS5 tunnel through the mixed port to 127.0.0.1:`port`, with a receive
// timeout of ten seconds; fails the test unless the core answers success.
inline tcp::socket socks_tunnel(asio::io_context& io, CoreHarness& harness, std::uint16_t port) {
    tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), harness.mixed_port()});
    timeval limit{10, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    EXPECT_EQ(socks5_connect(socket, {"127.0.0.1", port}), 0) << "the SOCKS5 reply";
    return socket;
}

// What `socket` receives until `done` says it is whole, the peer ends or the
// receive timeout passes.
template <class Done> std::string receive_until(tcp::socket& socket, Done done) {
    std::string received;
    std::array<char, 4096> chunk;
    // A plain recv: Asio's own would wait past the receive timeout.
    while (!done(received)) {
        auto n = ::recv(socket.native_handle(), chunk.data(), chunk.size(), 0);
        if (n <= 0)
            break;
        received.append(chunk.data(), static_cast<std::size_t>(n));
    }
    return received;
}

inline bool has_line(const std::string& received) {
    return received.find("\r\n") != std::string::npos;
}

// A protocol where the server speaks first (mail, FTP, SSH) through the
// selected node: its greeting arrives although the client sends nothing
// before reading it, and the exchange after it goes through whole.
inline void expect_greeting_relayed(CoreHarness& harness, const GreetingServer& greeter) {
    asio::io_context io;
    auto socket = socks_tunnel(io, harness, greeter.port());
    EXPECT_EQ(receive_until(socket, has_line), "220 ready\r\n");
    asio::write(socket, asio::buffer(std::string("HELO pelora\r\n")));
    EXPECT_EQ(receive_until(socket, has_line), "250 HELO pelora\r\n");
}

// A request written in one go, larger than a TLS record, reaches the origin
// whole: the first bytes a node's opening carries along are only its start.
inline void expect_large_first_write_relayed(CoreHarness& harness, OriginServer& origin) {
    asio::io_context io;
    auto socket = socks_tunnel(io, harness, origin.port());
    auto body = byte_pattern(40000);
    asio::write(socket, asio::buffer("POST /echo HTTP/1.0\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\n\r\n" + body));
    auto answer = receive_until(socket, [](const std::string&) { return false; });
    EXPECT_TRUE(answer.ends_with("path=/echo body=" + body)) << answer.size() << " bytes";
}

// v2ray's streamSettings for TLS with `certificate`.
inline nlohmann::json v2ray_tls_stream(const Certificate& certificate) {
    return {{"security", "tls"},
            {"tlsSettings",
             {{"certificates",
               {{{"certificateFile", certificate.cert.string()},
                 {"keyFile", certificate.key.string()}}}}}}};
}

// v2ray's streamSettings for WebSocket on `path`, under TLS when given a certificate.
inline nlohmann::json v2ray_websocket_stream(const std::string& path, const Certificate* tls) {
    nlohmann::json stream = {{"network", "ws"}, {"wsSettings", {{"path", path}}}};
    if (tls)
        stream.update(v2ray_tls_stream(*tls));
    return stream;
}

// v2ray's streamSettings for HTTP/2 on `path` for requests to `host`, under TLS.
inline nlohmann::json v2ray_h2_stream(const std::string& path, const std::string& host,
                                      const Certificate& tls) {
    nlohmann::json stream = {{"network", "http"},
                             {"httpSettings", {{"path", path}, {"host", {host}}}}};
    stream.update(v2ray_tls_stream(tls));
    return stream;
}

} // namespace vortan::testing
