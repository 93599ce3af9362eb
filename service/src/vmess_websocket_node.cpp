#include "vmess_websocket_node.h"

#include "accept_loop.h"
#include "upstream_connect.h"
#include "wire/vmess.h"

#include <array>
#include <chrono>
#include <stdexcept>
#include <vector>

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
// clang-format off
#include <utility>
#include <boost/asio/co_spawn.hpp>
// clang-format on
#include <boost/asio/detached.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

// GCC 12 with sanitizers misreads the frame allocator of Boost 1.74's coroutines.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace pelora::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace vmess = vortan::wire::vmess;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using asio::ip::udp;

namespace {

using WebSocket = websocket::stream<tcp::socket>;

// What Beast's read buffer holds when the upgrade request is handed to it with
// the bytes the client sent right behind it.
constexpr std::size_t kUpgradeBytesLimit = 1536;
// The core writes what one read of its client brought as one message.
constexpr std::size_t kMessageLimit = 1024 * 1024;
// How long a refused client may go on sending before its connection is closed.
constexpr std::chrono::seconds kUnansweredLinger{30};

std::int64_t secondsNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// One client's WebSocket and its destination: a TCP stream, or a UDP socket
// for datagrams, which travel a chunk each way per datagram.
template <class Upstream> struct VmessSession {
    VmessSession(WebSocket ws, const vmess::Request& request)
        : client(std::move(ws)), upstream(client.get_executor()),
          reader(request.security, request.body_key, request.body_iv),
          writer(request.security, vmess::response_key(request.body_key),
                 vmess::response_iv(request.body_iv)) {}

    void closeBoth() {
        boost::system::error_code ignored;
        client.next_layer().close(ignored);
        upstream.close(ignored);
    }

    WebSocket client;
    Upstream upstream;
    vmess::ChunkReader reader;
    vmess::ChunkWriter writer;
};

using StreamSession = VmessSession<tcp::socket>;
using DatagramSession = VmessSession<udp::socket>;

// Client to destination. The empty chunk ends this direction: the destination
// gets the half-close, and the WebSocket is read no more, since Beast would
// fail the whole stream (the other direction too) on the client's FIN.
awaitable<void> relayToDestination(std::shared_ptr<StreamSession> session) {
    beast::flat_buffer message;
    std::string plain;
    boost::system::error_code ec;
    while (!session->reader.ended()) {
        co_await session->client.async_read(message, asio::redirect_error(use_awaitable, ec));
        if (ec)
            break;
        plain.clear();
        const bool intact = session->reader.read(beast::buffers_to_string(message.data()), plain);
        message.consume(message.size());
        if (!intact) {
            session->closeBoth();
            co_return;
        }
        co_await asio::async_write(session->upstream, asio::buffer(plain),
                                   asio::redirect_error(use_awaitable, ec));
        if (ec) {
            session->closeBoth();
            co_return;
        }
    }
    session->upstream.shutdown(tcp::socket::shutdown_send, ec);
}

// Destination to client; its end goes out as the empty chunk and a half-close.
awaitable<void> relayToClient(std::shared_ptr<StreamSession> session) {
    std::array<char, 65536> buffer;
    std::string sealed;
    boost::system::error_code ec;
    for (;;) {
        const std::size_t n = co_await session->upstream.async_read_some(
            asio::buffer(buffer), asio::redirect_error(use_awaitable, ec));
        if (ec)
            break;
        sealed.clear();
        session->writer.write(std::string_view(buffer.data(), n), sealed);
        co_await session->client.async_write(asio::buffer(sealed),
                                             asio::redirect_error(use_awaitable, ec));
        if (ec) {
            session->closeBoth();
            co_return;
        }
    }
    if (ec != asio::error::eof) {
        session->closeBoth();
        co_return;
    }
    sealed.clear();
    session->writer.finish(sealed);
    co_await session->client.async_write(asio::buffer(sealed),
                                         asio::redirect_error(use_awaitable, ec));
    session->client.next_layer().shutdown(tcp::socket::shutdown_send, ec);
}

// The upgrade on `path`, with the bytes the client may have sent behind its
// request kept for the WebSocket; anything else gets a 404 and is closed.
awaitable<bool> acceptUpgrade(WebSocket& ws, const std::string& path) {
    boost::system::error_code ec;
    std::string received;
    co_await asio::async_read_until(ws.next_layer(),
                                    asio::dynamic_buffer(received, kUpgradeBytesLimit), "\r\n\r\n",
                                    asio::redirect_error(use_awaitable, ec));
    if (ec)
        co_return false;
    http::request_parser<http::empty_body> parser;
    parser.put(asio::buffer(received), ec);
    if (ec || !parser.is_header_done())
        co_return false;
    const auto& request = parser.get();
    if (request.target() != path || !websocket::is_upgrade(request)) {
        http::response<http::empty_body> refusal{http::status::not_found, request.version()};
        refusal.keep_alive(false);
        refusal.prepare_payload();
        co_await http::async_write(ws.next_layer(), refusal,
                                   asio::redirect_error(use_awaitable, ec));
        co_return false;
    }
    ws.binary(true);
    ws.auto_fragment(false);
    ws.read_message_max(kMessageLimit);
    co_await ws.async_accept(asio::buffer(received), asio::redirect_error(use_awaitable, ec));
    co_return !ec;
}

// Client to destination, a datagram per chunk, until the client ends or goes:
// then the destination's side closes too, which ends the other direction.
awaitable<void> sendDatagrams(std::shared_ptr<DatagramSession> session, std::string plain,
                              std::vector<std::size_t> ends) {
    beast::flat_buffer message;
    boost::system::error_code ec;
    for (;;) {
        std::size_t start = 0;
        for (const std::size_t end : ends) {
            // A datagram that cannot go out is lost, as datagrams may be.
            co_await session->upstream.async_send(asio::buffer(plain.data() + start, end - start),
                                                  asio::redirect_error(use_awaitable, ec));
            start = end;
        }
        if (session->reader.ended())
            break;
        co_await session->client.async_read(message, asio::redirect_error(use_awaitable, ec));
        if (ec)
            break;
        plain.clear();
        ends.clear();
        const bool intact =
            session->reader.read(beast::buffers_to_string(message.data()), plain, &ends);
        message.consume(message.size());
        if (!intact)
            break;
    }
    session->closeBoth();
}

// Destination to client, each datagram as one chunk.
awaitable<void> receiveDatagrams(std::shared_ptr<DatagramSession> session) {
    std::array<char, 65536> datagram;
    std::string sealed;
    boost::system::error_code ec;
    for (;;) {
        const std::size_t n = co_await session->upstream.async_receive(
            asio::buffer(datagram), asio::redirect_error(use_awaitable, ec));
        // A refused datagram (ICMP) ends nothing: the destination may come up.
        if (ec == asio::error::connection_refused)
            continue;
        if (ec)
            break;
        sealed.clear();
        if (!session->writer.write_packet(std::string_view(datagram.data(), n), sealed))
            continue;
        co_await session->client.async_write(asio::buffer(sealed),
                                             asio::redirect_error(use_awaitable, ec));
        if (ec)
            break;
    }
    session->closeBoth();
}

// Answers a request whose header has been read: the session, with the bytes
// that came behind the header decoded into `early` (and, for datagrams, where
// each ends in `ends`), connected to its destination and answered; none when a
// step fails.
template <class Upstream>
awaitable<std::shared_ptr<VmessSession<Upstream>>>
openSession(WebSocket ws, const vmess::Request& request, std::string_view rest, std::string& early,
            std::vector<std::size_t>* ends) {
    auto session = std::make_shared<VmessSession<Upstream>>(std::move(ws), request);
    if (!session->reader.read(rest, early, ends))
        co_return nullptr;
    const UpstreamConnect connected =
        co_await connectUpstream(session->upstream, request.destination);
    if (connected.error)
        co_return nullptr;
    boost::system::error_code ec;
    co_await session->client.async_write(asio::buffer(vmess::seal_response_header(request)),
                                         asio::redirect_error(use_awaitable, ec));
    if (ec)
        co_return nullptr;
    co_return session;
}

// Closing with the client's bytes unread would reset the connection, and the
// client would blame the network; an orderly end tells it no answer is coming.
awaitable<void> endWithoutAnswer(tcp::socket& socket) {
    boost::system::error_code ec;
    socket.shutdown(tcp::socket::shutdown_send, ec);
    asio::steady_timer limit(socket.get_executor(), kUnansweredLinger);
    limit.async_wait([&socket](boost::system::error_code waited) {
        if (!waited)
            socket.close(waited);
    });
    std::array<char, 4096> discarded;
    while (!ec)
        co_await socket.async_read_some(asio::buffer(discarded),
                                        asio::redirect_error(use_awaitable, ec));
    limit.cancel();
}

awaitable<void> serveVmessClient(tcp::socket socket, std::string commandKey, std::string path) {
    WebSocket ws(std::move(socket));
    const bool upgraded = co_await acceptUpgrade(ws, path);
    if (!upgraded)
        co_return;

    boost::system::error_code ec;
    beast::flat_buffer message;
    std::string received;
    vmess::RequestRead header;
    while (header.status == vmess::RequestStatus::Incomplete) {
        co_await ws.async_read(message, asio::redirect_error(use_awaitable, ec));
        if (ec)
            co_return;
        received += beast::buffers_to_string(message.data());
        message.consume(message.size());
        header = vmess::read_request(commandKey, received, secondsNow());
    }
    // A stranger or a replay from long ago: closed without an answer.
    if (header.status != vmess::RequestStatus::Complete) {
        co_await endWithoutAnswer(ws.next_layer());
        co_return;
    }
    const std::string_view rest = std::string_view(received).substr(header.size);
    std::string early;
    if (header.request.command == vmess::Command::Udp) {
        std::vector<std::size_t> ends;
        auto session =
            co_await openSession<udp::socket>(std::move(ws), header.request, rest, early, &ends);
        if (!session)
            co_return;
        auto executor = session->upstream.get_executor();
        asio::co_spawn(executor, sendDatagrams(session, std::move(early), std::move(ends)),
                       asio::detached);
        asio::co_spawn(executor, receiveDatagrams(session), asio::detached);
        co_return;
    }

    auto session =
        co_await openSession<tcp::socket>(std::move(ws), header.request, rest, early, nullptr);
    if (!session)
        co_return;
    co_await asio::async_write(session->upstream, asio::buffer(early),
                               asio::redirect_error(use_awaitable, ec));
    if (ec)
        co_return;
    auto executor = session->upstream.get_executor();
    asio::co_spawn(executor, relayToDestination(session), asio::detached);
    asio::co_spawn(executor, relayToClient(session), asio::detached);
}

} // namespace

VmessWebSocketNode::VmessWebSocketNode(asio::io_context& io, std::string uuid, std::string path)
    : acceptor_(
          std::make_shared<tcp::acceptor>(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0))),
      port_(acceptor_->local_endpoint().port()), uuid_(std::move(uuid)), path_(std::move(path)) {
    const auto id = vmess::parse_uuid(uuid_);
    if (!id)
        throw std::invalid_argument("the vmess node's uuid '" + uuid_ + "' is not a UUID");
    asio::co_spawn(io,
                   acceptEach(acceptor_,
                              [key = vmess::command_key(*id), path = path_](tcp::socket socket) {
                                  return serveVmessClient(std::move(socket), key, path);
                              }),
                   asio::detached);
}

} // namespace pelora::service
