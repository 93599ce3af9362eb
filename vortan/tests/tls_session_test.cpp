// The TLS client's sessions, ALPN and close_notify against real servers on
// loopback: nginx (offering h2 and http/1.1), the trojan server, and openssl's
// s_server answering lines reversed.
#include "outbound/tls_client.h"
#include "relay/relay.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

namespace vortan::testing {
namespace {

using namespace std::chrono_literals;

// Runs the context until it has no work left, so detached coroutines spawned by the task finish
// too before this returns. An exception from the task is thrown again by get(). Pass a context
// that has not run yet, as a finished one would need a restart.
template <class T> T run_coroutine(asio::io_context& io, awaitable<T> task) {
    auto result = asio::co_spawn(io, std::move(task), asio::use_future);
    io.run();
    return result.get();
}

Deadline soon() {
    return std::chrono::steady_clock::now() + 10s;
}

awaitable<std::unique_ptr<TlsStream>> connect_tls(std::uint16_t port,
                                                  std::vector<std::string> alpn) {
    // soon() is called again for the handshake, so connecting and shaking hands get ten seconds
    // each.
    tcp::socket socket = co_await connect_host("127.0.0.1", port, false, soon());
    TlsOptions options{"localhost", false, std::move(alpn)};
    std::unique_ptr<TlsStream> tls =
        co_await tls_handshake(std::move(socket), options, "test server", soon());
    co_return tls;
}

// Reads until the server ends the stream; the error that ended it goes to `end`.
awaitable<std::string> read_to_end(TlsStream& tls, boost::system::error_code& end) {
    std::string received;
    std::array<char, 4096> buffer;
    // Set once before the loop, so ten seconds bound the whole reading and not a single read.
    tls.next_layer().expires_after(10s);
    for (;;) {
        auto n = co_await tls.async_read_some(asio::buffer(buffer),
                                              asio::redirect_error(use_awaitable, end));
        if (end)
            co_return received;
        received.append(buffer.data(), n);
    }
}

// The answer stays empty when h2 was chosen, because no request is sent then.
struct Handshake {
    bool resumed = false;
    std::string alpn;
    std::string answer; // the status line of an HTTP/1.1 request's answer
};

awaitable<Handshake> shake_hands(std::uint16_t port, std::vector<std::string> alpn) {
    std::unique_ptr<TlsStream> tls = co_await connect_tls(port, std::move(alpn));
    Handshake seen;
    seen.resumed = SSL_session_reused(tls->native_handle()) == 1;
    const unsigned char* selected = nullptr;
    unsigned size = 0;
    // The name is not null-terminated and belongs to the TLS connection, so it is copied by its
    // size. The pointer stays null when no protocol was agreed.
    SSL_get0_alpn_selected(tls->native_handle(), &selected, &size);
    if (selected)
        seen.alpn.assign(reinterpret_cast<const char*>(selected), size);
    // An h2 connection would not understand the HTTP/1.1 request below, so the handshake alone is
    // examined.
    if (seen.alpn == "h2")
        co_return seen;
    // Servers send TLS 1.3 tickets after the handshake: the answer's read takes them.
    std::string request = "GET /generate_204 HTTP/1.1\r\nHost: localhost\r\nConnection: "
                          "close\r\n\r\n";
    co_await asio::async_write(*tls, asio::buffer(request), use_awaitable);
    std::array<char, 4096> buffer;
    tls->next_layer().expires_after(10s);
    // The status line may arrive in pieces, so reading goes on until the first line end. A server
    // that closes before it makes the read throw, which fails the test.
    while (seen.answer.find("\r\n") == std::string::npos) {
        auto n = co_await tls->async_read_some(asio::buffer(buffer), use_awaitable);
        seen.answer.append(buffer.data(), n);
    }
    seen.answer.resize(seen.answer.find("\r\n"));
    co_return seen;
}

// The connection and its context are gone when this returns, so a later call can resume a session
// only if the client code keeps it outside both.
Handshake handshake_with(std::uint16_t port, std::vector<std::string> alpn = {"http/1.1"}) {
    asio::io_context io;
    return run_coroutine(io, shake_hands(port, std::move(alpn)));
}

TEST(TlsClient, ASecondConnectionResumesTheSessionAndAlpnPicksTheProtocolAskedFor) {
    TempDir dir;
    auto certificate = make_certificate(dir, "sessions");
    // Declared before trojan and so destroyed after it: the fallback server outlives the process
    // that forwards to it.
    OriginServer origin;
    auto nginx_port = free_port();
    auto nginx = start_nginx(nginx_port, dir, &certificate, true);
    auto trojan_port = free_port();
    // What is not trojan goes to the origin: a plain request gets its answer.
    auto trojan = start_trojan(trojan_port, certificate, "secret", origin.port(), dir);

    // Both servers share one address and host name and differ by port. Expecting a fresh first
    // handshake from trojan, after nginx's two, also checks that sessions are not mixed between
    // ports.
    for (auto [server, port] : {std::pair{"nginx", nginx_port}, std::pair{"trojan", trojan_port}}) {
        SCOPED_TRACE(server);
        auto first = handshake_with(port);
        EXPECT_FALSE(first.resumed);
        // nginx answers this itself, while trojan passes the request on to the origin, whose 204
        // has the same status line.
        EXPECT_EQ(first.answer, "HTTP/1.1 204 No Content");
        auto second = handshake_with(port);
        EXPECT_TRUE(second.resumed);
        EXPECT_EQ(second.answer, "HTTP/1.1 204 No Content");
    }

    struct AlpnCase {
        std::vector<std::string> asked;
        std::string negotiated;
    };
    // nginx supports both protocols, so the result depends on what the client asks for. An empty
    // list must leave the connection without a negotiated protocol.
    for (const auto& c : {AlpnCase{{"http/1.1"}, "http/1.1"}, AlpnCase{{"h2", "http/1.1"}, "h2"},
                          AlpnCase{{}, ""}}) {
        SCOPED_TRACE(c.asked.empty() ? "no ALPN" : c.asked.front());
        EXPECT_EQ(handshake_with(nginx_port, c.asked).alpn, c.negotiated);
    }
}

awaitable<std::string> write_then_close_notify(std::uint16_t port, boost::system::error_code& end) {
    std::unique_ptr<TlsStream> tls = co_await connect_tls(port, {});
    co_await asio::async_write(*tls, asio::buffer(std::string("hello\n")), use_awaitable);
    // Ends the sending direction only. The answer is read afterwards, which shows that receiving
    // still works.
    boost::system::error_code sent = co_await send_close_notify(*tls);
    EXPECT_FALSE(sent) << sent.message();
    std::string answer = co_await read_to_end(*tls, end);
    co_return answer;
}

// A client that sends a line and half-closes at once, through the relay.
awaitable<std::string> half_close_through_relay(std::uint16_t port, RelayContext context) {
    auto executor = co_await asio::this_coro::executor;
    tcp::acceptor acceptor(executor, {asio::ip::make_address("127.0.0.1"), 0});
    tcp::socket client(executor);
    // The kernel completes this connection from the listen queue, so it can be awaited before the
    // accept without blocking this single coroutine.
    co_await client.async_connect(acceptor.local_endpoint(), use_awaitable);
    tcp::socket inbound = co_await acceptor.async_accept(use_awaitable);
    std::unique_ptr<TlsStream> tls = co_await connect_tls(port, {});
    // The plain socket is left unopened, since the traffic goes through the TLS stream beside it.
    OutboundStream outbound{tcp::socket(executor), std::move(tls), {}, nullptr};
    asio::co_spawn(executor, relay(std::move(inbound), std::move(outbound), {}, context),
                   asio::detached);

    co_await asio::async_write(client, asio::buffer(std::string("hello\n")), use_awaitable);
    // Sends a FIN but keeps the receiving side open. The relay has to turn it into a close_notify
    // for the server to answer.
    client.shutdown(tcp::socket::shutdown_send);
    std::string received;
    std::array<char, 4096> buffer;
    boost::system::error_code ec;
    while (!ec) {
        auto n = co_await client.async_read_some(asio::buffer(buffer),
                                                 asio::redirect_error(use_awaitable, ec));
        received.append(buffer.data(), n);
    }
    // A clean end is required here; a reset would also have ended the loop.
    EXPECT_EQ(ec, asio::error::eof);
    co_return received;
}

TEST(TlsClient, AHalfCloseSendsCloseNotifyAndTheAnswerStillArrives) {
    TempDir dir;
    auto certificate = make_certificate(dir, "reverser");
    auto port = free_port();
    auto server = start_reversing_tls_server(port, certificate);

    // The server answers the line after the client's close_notify, then ends
    // with its own; a bare FIN would draw a fatal alert instead.
    {
        asio::io_context io;
        boost::system::error_code end;
        EXPECT_EQ(run_coroutine(io, write_then_close_notify(port, end)), "olleh\n");
        EXPECT_EQ(end, asio::error::eof) << end.message();
    }

    // Declared before the context, so they outlive the relay coroutine that reports to them.
    TrafficMeter meter;
    LogHub log;
    asio::io_context io;
    EXPECT_EQ(run_coroutine(io, half_close_through_relay(port, {meter, log, 30s})), "olleh\n");
    // "hello\n" and "olleh\n" are 6 bytes each, so the meter counts payload without TLS overhead.
    // The relay has finished by now, because run_coroutine returns only when the context is out of
    // work.
    EXPECT_EQ(meter.up.load(), 6u);
    EXPECT_EQ(meter.down.load(), 6u);
}

} // namespace
} // namespace vortan::testing
