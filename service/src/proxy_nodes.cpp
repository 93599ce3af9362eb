/*
 * Runs the local SOCKS5, Shadowsocks and VMess nodes on one io_context with one thread, and
 * describes them as ProxyNode records. The pool's constructor binds the ports, queues the accept
 * loops and fills the records before it starts the thread. A SOCKS5 connection goes through
 * greeting, request, added delay and upstream connect in serveClient, then lives on in two pipe
 * coroutines, one per direction. Bytes read beyond the current message wait in serveClient's
 * pending string, which the following step must use up before it reads the socket again.
 */
#include "proxy_nodes.h"

#include "accept_loop.h"
#include "credentials.h"
#include "upstream_connect.h"
#include "wire/socks5.h"

#include <array>
#include <string>
#include <string_view>
#include <type_traits>

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
// clang-format off
#include <utility>
#include <boost/asio/co_spawn.hpp>
// clang-format on
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

// GCC 12 with sanitizers misreads the frame allocator of Boost 1.74's coroutines.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace pelora::service {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;

namespace {

namespace socks5 = vortan::wire::socks5;

awaitable<void> sendReply(tcp::socket& client, socks5::Reply reply) {
    const std::string bytes = socks5::encode_reply(reply, vortan::Destination{"0.0.0.0", 0});
    co_await asio::async_write(client, asio::buffer(bytes), use_awaitable);
}

// Reads into `pending` until `read` can tell what the bytes hold; a complete
// message's bytes then leave `pending`, and what follows them stays.
template <typename Read>
awaitable<std::invoke_result_t<Read, std::string_view>>
readMessage(tcp::socket& client, std::string& pending, Read read) {
    for (;;) {
        // Parses before reading, because a client may send its greeting and request together. The
        // request is then already in pending, and a read first could wait for bytes that never
        // come.
        auto message = read(std::string_view(pending));
        if (message.status != socks5::Status::Incomplete) {
            // A rejected message stays in pending; the caller sees the status and ends the
            // connection.
            if (message.status == socks5::Status::Complete)
                pending.erase(0, message.size);
            co_return message;
        }
        std::array<char, 512> chunk;
        // End of stream throws here, which also unwinds serveClient and closes the client socket.
        const std::size_t n = co_await client.async_read_some(asio::buffer(chunk), use_awaitable);
        pending.append(chunk.data(), n);
    }
}

// Copies one direction until end of stream, then passes the half-close on.
awaitable<void> pipe(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
    // The shared pointers held by this frame keep both sockets open while the opposite direction
    // is still copying.
    std::array<char, 16384> buffer;
    boost::system::error_code ec;
    for (;;) {
        const std::size_t n = co_await from->async_read_some(
            asio::buffer(buffer), asio::redirect_error(use_awaitable, ec));
        // End of stream and read errors both lead to the shutdown below, so the receiver sees the
        // end of this direction while the other can continue.
        if (ec)
            break;
        co_await asio::async_write(*to, asio::buffer(buffer.data(), n),
                                   asio::redirect_error(use_awaitable, ec));
        if (ec) {
            // Nothing more can be delivered. Closing the source also ends the opposite pipe, which
            // writes to this same socket.
            from->close(ec);
            break;
        }
    }
    to->shutdown(tcp::socket::shutdown_send, ec);
}

// Handles one SOCKS5 connection up to the point where both sides are linked. Any co_return or
// exception before that destroys the client socket and so closes the connection.
awaitable<void> serveClient(tcp::socket client, std::chrono::milliseconds delay) {
    auto executor = co_await asio::this_coro::executor;
    std::string pending;

    const socks5::GreetingRead greeting =
        co_await readMessage(client, pending, socks5::read_greeting);
    if (greeting.status != socks5::Status::Complete)
        co_return;
    // A client that does not offer the no-authentication method is told that none is acceptable
    // before the connection closes.
    const std::string choice = socks5::encode_method_choice(greeting.offers_no_authentication
                                                                ? socks5::Method::NoAuthentication
                                                                : socks5::Method::NoAcceptable);
    co_await asio::async_write(client, asio::buffer(choice), use_awaitable);
    if (!greeting.offers_no_authentication)
        co_return;

    const socks5::RequestRead request = co_await readMessage(client, pending, socks5::read_request);
    // An address type that cannot be read has a reply code of its own; the other unreadable
    // requests end without a reply.
    if (request.status == socks5::Status::UnsupportedAddressType) {
        co_await sendReply(client, socks5::Reply::AddressTypeNotSupported);
        co_return;
    }
    if (request.status != socks5::Status::Complete)
        co_return;
    if (request.command != socks5::Command::Connect) {
        co_await sendReply(client, socks5::Reply::CommandNotSupported);
        co_return;
    }

    // The delay falls between request and connect, so with 80 ms the success reply leaves at least
    // 80 ms after the request was read. The timer suspends this coroutine and leaves the thread
    // free for other connections.
    asio::steady_timer timer(executor, delay);
    co_await timer.async_wait(use_awaitable);

    auto upstream = std::make_shared<tcp::socket>(executor);
    const UpstreamConnect connected = co_await connectUpstream(*upstream, request.destination);
    // Checked before the error, because a failed lookup sets the error as well and would otherwise
    // be reported as a general failure.
    if (!connected.resolved) {
        co_await sendReply(client, socks5::Reply::HostUnreachable);
        co_return;
    }
    if (connected.error) {
        co_await sendReply(client, connected.error == asio::error::connection_refused
                                       ? socks5::Reply::ConnectionRefused
                                       : socks5::Reply::GeneralFailure);
        co_return;
    }
    // The reply has to be written before the pipes start, or the destination's first bytes could
    // reach the client ahead of it.
    co_await sendReply(client, socks5::Reply::Succeeded);
    // Bytes the client sent right behind its request go first.
    if (!pending.empty())
        co_await asio::async_write(*upstream, asio::buffer(pending), use_awaitable);

    // Both pipes outlive this frame, so the client socket moves into shared ownership.
    auto downstream = std::make_shared<tcp::socket>(std::move(client));
    asio::co_spawn(executor, pipe(downstream, upstream), asio::detached);
    asio::co_spawn(executor, pipe(upstream, downstream), asio::detached);
}

const char* const kRegions[] = {"香港", "日本", "新加坡", "美国", "韩国", "台湾"};

// Turns a zero-based index into a number of at least two digits: 0 gives "01", 8 gives "09" and 9
// gives "10".
std::string nodeNumber(std::size_t index) {
    return index + 1 < 10 ? "0" + std::to_string(index + 1) : std::to_string(index + 1);
}

// Regions repeat after the sixth node while the number goes on: index 6 gives region 0 again, "香港
// 07".
std::string nodeName(std::size_t index) {
    return std::string(kRegions[index % std::size(kRegions)]) + " " + nodeNumber(index);
}

} // namespace

ProxyNodePool::ProxyNodePool(const std::vector<std::chrono::milliseconds>& delays) {
    // Port 0 lets the system choose a free port, which is why the records read it back from the
    // bound socket.
    const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
    for (std::size_t i = 0; i < delays.size(); ++i) {
        auto acceptor = std::make_shared<tcp::acceptor>(io_, loopback);
        nodes_.push_back(
            {.name = nodeName(i), .port = acceptor->local_endpoint().port(), .delay = delays[i]});
        // Copied for the lambda, which runs long after the caller's vector may be gone.
        const auto delay = delays[i];
        asio::co_spawn(io_,
                       acceptEach(acceptor,
                                  [delay](tcp::socket socket) {
                                      return serveClient(std::move(socket), delay);
                                  }),
                       asio::detached);
    }
    shadowsocks_ = std::make_unique<ShadowsocksNode>(io_, randomHex(16));
    // Positional values follow the field order of ProxyNode, so a field inserted there shifts
    // them.
    nodes_.push_back({nodeName(delays.size()), "ss", shadowsocks_->port(),
                      std::chrono::milliseconds{0}, true, ShadowsocksNode::kCipher,
                      shadowsocks_->password()});
    vmess_ = std::make_unique<VmessWebSocketNode>(io_, randomUuid(), "/" + randomHex(8));
    // Numbering continues after the delay nodes: with three delays, Shadowsocks is "美国 04", VMess
    // "韩国 05" and the dead node number 06.
    nodes_.push_back({.name = nodeName(delays.size() + 1),
                      .type = "vmess",
                      .port = vmess_->port(),
                      .cipher = VmessWebSocketNode::kCipher,
                      .uuid = vmess_->uuid(),
                      .wsPath = vmess_->path(),
                      .wsHost = "127.0.0.1"});
    deadPortHolder_.open(tcp::v4());
    deadPortHolder_.bind(loopback);
    nodes_.push_back({.name = "维护中 " + nodeNumber(delays.size() + 2),
                      .port = deadPortHolder_.local_endpoint().port(),
                      .alive = false});
    // Started last, so nodes_ is complete before any accept loop runs. The loops queued above give
    // run() work, without which it would return at once.
    thread_ = std::thread([this] { io_.run(); });
}

ProxyNodePool::~ProxyNodePool() {
    // Makes run() return without waiting for open connections. The join must follow before the
    // members go, since the thread uses io_ and destroying a joinable std::thread terminates the
    // process.
    io_.stop();
    thread_.join();
}

} // namespace pelora::service
