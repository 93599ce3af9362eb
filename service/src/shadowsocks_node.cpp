/*
 * Serves Shadowsocks connections on a loopback port. The node derives the key from its password
 * once, and its accept loop gives a copy to serveClient for each connection. That coroutine
 * decrypts until the destination address is complete, connects to it, forwards the data that came
 * along, and hands the session to pipeUp and pipeDown. The session's reader and writer keep their
 * state from one call to the next, so the bytes of a direction must pass through them once and in
 * order.
 */
#include "shadowsocks_node.h"

#include "accept_loop.h"
#include "upstream_connect.h"
#include "wire/shadowsocks.h"
#include "wire/socks5.h"

#include <array>

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
// clang-format off
#include <utility>
#include <boost/asio/co_spawn.hpp>
// clang-format on
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

// GCC 12 with sanitizers misreads the frame allocator of Boost 1.74's coroutines.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace pelora::service {

namespace asio = boost::asio;
namespace ss = vortan::wire::shadowsocks;
namespace socks5 = vortan::wire::socks5;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;

namespace {

// Must stay the same cipher as ShadowsocksNode::kCipher, the name that clients get in their
// profile.
constexpr auto kCipherKind = ss::CipherKind::Aes128Gcm;

// State of one connection, shared by the two pipes; the sockets close when the last of them lets
// go. Reader and writer start from the same key, one for each direction.
struct Session {
    Session(tcp::socket c, const std::string& key)
        : client(std::move(c)), upstream(client.get_executor()), reader(kCipherKind, key),
          writer(kCipherKind, key) {}

    void closeBoth() {
        // The overload with an error code does not throw, so trouble closing the client still lets
        // the upstream close.
        boost::system::error_code ignored;
        client.close(ignored);
        upstream.close(ignored);
    }

    tcp::socket client;
    tcp::socket upstream;
    ss::ChunkReader reader;
    ss::ChunkWriter writer;
};

// Client to destination: decrypts; a chunk that fails authentication ends both sides.
awaitable<void> pipeUp(std::shared_ptr<Session> session) {
    std::array<char, 65536> buffer;
    std::string plain;
    boost::system::error_code ec;
    for (;;) {
        const std::size_t n = co_await session->client.async_read_some(
            asio::buffer(buffer), asio::redirect_error(use_awaitable, ec));
        if (ec)
            break;
        // The reader appends to plain, so what was already forwarded must go first or it would be
        // sent twice.
        plain.clear();
        if (!session->reader.read(std::string_view(buffer.data(), n), plain)) {
            // Closing both sockets also cancels the read or write on which pipeDown is waiting.
            session->closeBoth();
            co_return;
        }
        co_await asio::async_write(session->upstream, asio::buffer(plain),
                                   asio::redirect_error(use_awaitable, ec));
        if (ec)
            break;
    }
    // Ends the sending side alone: the destination sees the end of the request, and pipeDown can
    // still deliver the answer.
    session->upstream.shutdown(tcp::socket::shutdown_send, ec);
}

// Destination to client: encrypts.
awaitable<void> pipeDown(std::shared_ptr<Session> session) {
    std::array<char, 65536> buffer;
    std::string sealed;
    boost::system::error_code ec;
    for (;;) {
        const std::size_t n = co_await session->upstream.async_read_some(
            asio::buffer(buffer), asio::redirect_error(use_awaitable, ec));
        if (ec)
            break;
        // Emptied for each round, as the writer appends its output and earlier chunks have already
        // been sent.
        sealed.clear();
        session->writer.write(std::string_view(buffer.data(), n), sealed);
        co_await asio::async_write(session->client, asio::buffer(sealed),
                                   asio::redirect_error(use_awaitable, ec));
        if (ec)
            break;
    }
    session->client.shutdown(tcp::socket::shutdown_send, ec);
}

awaitable<void> serveClient(tcp::socket client, std::string key) {
    auto session = std::make_shared<Session>(std::move(client), key);
    std::array<char, 4096> buffer;
    std::string plain;
    socks5::AddressRead target;
    boost::system::error_code ec;
    // Here plain is not cleared between reads, so an address that arrives in several pieces is
    // parsed again from its start until it is whole or rejected.
    while (target.status == socks5::Status::Incomplete) {
        const std::size_t n = co_await session->client.async_read_some(
            asio::buffer(buffer), asio::redirect_error(use_awaitable, ec));
        // A closed connection or failed decryption ends the session without an answer.
        if (ec || !session->reader.read(std::string_view(buffer.data(), n), plain))
            co_return;
        target = socks5::read_address(plain);
    }
    if (target.status != socks5::Status::Complete)
        co_return;
    const UpstreamConnect connected =
        co_await connectUpstream(session->upstream, target.destination);
    // Shadowsocks has no reply for a failed connect, so closing the connection is the client's
    // sign.
    if (connected.error)
        co_return;
    // What follows the address is already payload. An IPv4 address takes 7 bytes (type, four
    // address bytes, two port bytes), so 107 decrypted bytes leave 100 to forward.
    const std::string_view early = std::string_view(plain).substr(target.size);
    // Written before pipeUp starts, which keeps these bytes ahead of those it reads later.
    co_await asio::async_write(session->upstream, asio::buffer(early),
                               asio::redirect_error(use_awaitable, ec));
    if (ec)
        co_return;
    auto executor = session->client.get_executor();
    asio::co_spawn(executor, pipeUp(session), asio::detached);
    asio::co_spawn(executor, pipeDown(session), asio::detached);
}

} // namespace

// The initializers rely on the member order in the class: acceptor_ is declared before port_, so
// it is bound when its port is read.
ShadowsocksNode::ShadowsocksNode(asio::io_context& io, std::string password)
    : acceptor_(
          std::make_shared<tcp::acceptor>(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0))),
      port_(acceptor_->local_endpoint().port()), password_(std::move(password)) {
    auto key = ss::password_key(password_, ss::key_size(kCipherKind));
    asio::co_spawn(
        io,
        acceptEach(acceptor_,
                   [key](tcp::socket socket) { return serveClient(std::move(socket), key); }),
        asio::detached);
}

} // namespace pelora::service
