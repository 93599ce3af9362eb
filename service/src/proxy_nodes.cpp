#include "proxy_nodes.h"

#include "accept_loop.h"
#include "credentials.h"

#include <algorithm>
#include <array>

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
// clang-format off
#include <utility>
#include <boost/asio/co_spawn.hpp>
// clang-format on
#include <boost/asio/connect.hpp>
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

enum Socks5Reply : std::uint8_t {
    kSucceeded = 0x00,
    kGeneralFailure = 0x01,
    kHostUnreachable = 0x04,
    kConnectionRefused = 0x05,
    kCommandNotSupported = 0x07,
    kAddressTypeNotSupported = 0x08,
};

awaitable<void> sendReply(tcp::socket& client, std::uint8_t code) {
    const std::array<std::uint8_t, 10> reply{0x05, code, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
    co_await asio::async_write(client, asio::buffer(reply), use_awaitable);
}

// Copies one direction until end of stream, then passes the half-close on.
awaitable<void> pipe(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
    std::array<char, 16384> buffer;
    boost::system::error_code ec;
    for (;;) {
        const std::size_t n = co_await from->async_read_some(
            asio::buffer(buffer), asio::redirect_error(use_awaitable, ec));
        if (ec)
            break;
        co_await asio::async_write(*to, asio::buffer(buffer.data(), n),
                                   asio::redirect_error(use_awaitable, ec));
        if (ec) {
            from->close(ec);
            break;
        }
    }
    to->shutdown(tcp::socket::shutdown_send, ec);
}

// Reads the destination of a CONNECT request. Returns false after answering an
// unsupported address type.
awaitable<bool> readDestination(tcp::socket& client, std::uint8_t addressType, std::string& host,
                                std::uint16_t& port) {
    std::array<std::uint8_t, 256> buffer;
    if (addressType == 0x01) {
        co_await asio::async_read(client, asio::buffer(buffer, 4), use_awaitable);
        asio::ip::address_v4::bytes_type bytes;
        std::copy_n(buffer.begin(), 4, bytes.begin());
        host = asio::ip::address_v4(bytes).to_string();
    } else if (addressType == 0x04) {
        co_await asio::async_read(client, asio::buffer(buffer, 16), use_awaitable);
        asio::ip::address_v6::bytes_type bytes;
        std::copy_n(buffer.begin(), 16, bytes.begin());
        host = asio::ip::address_v6(bytes).to_string();
    } else if (addressType == 0x03) {
        co_await asio::async_read(client, asio::buffer(buffer, 1), use_awaitable);
        const std::size_t length = buffer[0];
        co_await asio::async_read(client, asio::buffer(buffer, length), use_awaitable);
        host.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
    } else {
        co_await sendReply(client, kAddressTypeNotSupported);
        co_return false;
    }
    co_await asio::async_read(client, asio::buffer(buffer, 2), use_awaitable);
    port = static_cast<std::uint16_t>(buffer[0] << 8 | buffer[1]);
    co_return true;
}

awaitable<void> serveClient(tcp::socket client, std::chrono::milliseconds delay) {
    auto executor = co_await asio::this_coro::executor;
    std::array<std::uint8_t, 256> buffer;

    co_await asio::async_read(client, asio::buffer(buffer, 2), use_awaitable);
    if (buffer[0] != 0x05)
        co_return;
    const std::size_t methodCount = buffer[1];
    co_await asio::async_read(client, asio::buffer(buffer, methodCount), use_awaitable);
    const bool noAuthOffered =
        std::find(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(methodCount),
                  0x00) != buffer.begin() + static_cast<std::ptrdiff_t>(methodCount);
    const std::array<std::uint8_t, 2> choice{0x05, noAuthOffered ? std::uint8_t{0x00}
                                                                 : std::uint8_t{0xff}};
    co_await asio::async_write(client, asio::buffer(choice), use_awaitable);
    if (!noAuthOffered)
        co_return;

    co_await asio::async_read(client, asio::buffer(buffer, 4), use_awaitable);
    if (buffer[0] != 0x05)
        co_return;
    const std::uint8_t command = buffer[1];
    const std::uint8_t addressType = buffer[3];
    std::string host;
    std::uint16_t port = 0;
    if (!co_await readDestination(client, addressType, host, port))
        co_return;
    if (command != 0x01) {
        co_await sendReply(client, kCommandNotSupported);
        co_return;
    }

    asio::steady_timer timer(executor, delay);
    co_await timer.async_wait(use_awaitable);

    boost::system::error_code ec;
    tcp::resolver resolver(executor);
    const auto endpoints = co_await resolver.async_resolve(host, std::to_string(port),
                                                           asio::redirect_error(use_awaitable, ec));
    if (ec) {
        co_await sendReply(client, kHostUnreachable);
        co_return;
    }
    auto upstream = std::make_shared<tcp::socket>(executor);
    co_await asio::async_connect(*upstream, endpoints, asio::redirect_error(use_awaitable, ec));
    if (ec) {
        co_await sendReply(client, ec == asio::error::connection_refused ? kConnectionRefused
                                                                         : kGeneralFailure);
        co_return;
    }
    co_await sendReply(client, kSucceeded);

    auto downstream = std::make_shared<tcp::socket>(std::move(client));
    asio::co_spawn(executor, pipe(downstream, upstream), asio::detached);
    asio::co_spawn(executor, pipe(upstream, downstream), asio::detached);
}

const char* const kRegions[] = {"香港", "日本", "新加坡", "美国", "韩国", "台湾"};

std::string nodeNumber(std::size_t index) {
    return index + 1 < 10 ? "0" + std::to_string(index + 1) : std::to_string(index + 1);
}

std::string nodeName(std::size_t index) {
    return std::string(kRegions[index % std::size(kRegions)]) + " " + nodeNumber(index);
}

} // namespace

ProxyNodePool::ProxyNodePool(const std::vector<std::chrono::milliseconds>& delays) {
    const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
    for (std::size_t i = 0; i < delays.size(); ++i) {
        auto acceptor = std::make_shared<tcp::acceptor>(io_, loopback);
        nodes_.push_back(
            {.name = nodeName(i), .port = acceptor->local_endpoint().port(), .delay = delays[i]});
        const auto delay = delays[i];
        asio::co_spawn(io_,
                       acceptEach(acceptor,
                                  [delay](tcp::socket socket) {
                                      return serveClient(std::move(socket), delay);
                                  }),
                       asio::detached);
    }
    shadowsocks_ = std::make_unique<ShadowsocksNode>(io_, randomHex(16));
    nodes_.push_back({nodeName(delays.size()), "ss", shadowsocks_->port(),
                      std::chrono::milliseconds{0}, true, ShadowsocksNode::kCipher,
                      shadowsocks_->password()});
    deadPortHolder_.open(tcp::v4());
    deadPortHolder_.bind(loopback);
    nodes_.push_back({.name = "维护中 " + nodeNumber(delays.size() + 1),
                      .port = deadPortHolder_.local_endpoint().port(),
                      .alive = false});
    thread_ = std::thread([this] { io_.run(); });
}

ProxyNodePool::~ProxyNodePool() {
    io_.stop();
    thread_.join();
}

} // namespace pelora::service
