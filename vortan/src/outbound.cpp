/*
 * Turns a node and a destination into a connected socket: open_outbound refuses, connects
 * directly, or connects to a proxy node and asks it to go on from there. A host passes through
 * resolve_endpoints and connect_host, then for a proxy through one of the two handshakes, all
 * under one absolute deadline. Failures surface as OutboundError, with a category taken from
 * failure_of for socket errors and from the proxy's answer otherwise. Bytes that arrive right
 * behind an HTTP proxy's answer are handed over with the socket, and they come before anything
 * still to be read from it.
 */
#include "outbound.h"

#include <array>
#include <boost/beast/core/detail/base64.hpp>
#include <memory>
#include <vector>

namespace vortan {

// A colon in the host marks an IPv6 literal, which needs brackets to keep its own colons apart
// from the port's: "::1" with port 443 gives "[::1]:443". The CONNECT request uses this text as
// well as the error messages.
std::string Destination::text() const {
    if (host.find(':') != std::string::npos)
        return "[" + host + "]:" + std::to_string(port);
    return host + ":" + std::to_string(port);
}

namespace {

OutboundFailure failure_of(const boost::system::error_code& ec) {
    namespace errc = asio::error;
    if (ec == errc::connection_refused)
        return OutboundFailure::Refused;
    // A lookup cancelled at its deadline by resolve_before ends in operation_aborted, so that code
    // counts as a timeout next to Beast's own.
    if (ec == beast::error::timeout || ec == errc::timed_out || ec == errc::operation_aborted)
        return OutboundFailure::TimedOut;
    if (ec == errc::host_unreachable || ec == errc::network_unreachable ||
        ec == errc::host_not_found || ec == errc::host_not_found_try_again || ec == errc::no_data)
        return OutboundFailure::Unreachable;
    return OutboundFailure::General;
}

[[noreturn]] void fail(const boost::system::error_code& ec, const std::string& what) {
    auto failure = failure_of(ec);
    // The message for a cancelled operation would hide the cause, so timeouts get one wording
    // whichever code reported them.
    auto reason = failure == OutboundFailure::TimedOut ? std::string("timed out") : ec.message();
    throw OutboundError(failure, what + ": " + reason);
}

// The lookup gets its deadline from a timer that cancels the resolver. The resolver is shared
// because the timer's handler may still run after this coroutine has returned, and the captured
// pointer keeps it alive until then.
awaitable<tcp::resolver::results_type> resolve_before(const std::string& host, std::uint16_t port,
                                                      Deadline deadline) {
    auto executor = co_await asio::this_coro::executor;
    auto resolver = std::make_shared<tcp::resolver>(executor);
    asio::steady_timer timer(executor, deadline);
    timer.async_wait([resolver](boost::system::error_code ec) {
        // Cancelling the timer also runs this handler, but with an error set, so the lookup is
        // cancelled only when the deadline has really passed.
        if (!ec)
            resolver->cancel();
    });
    boost::system::error_code ec;
    auto results = co_await resolver->async_resolve(host, std::to_string(port),
                                                    asio::redirect_error(use_awaitable, ec));
    timer.cancel();
    if (ec)
        fail(ec, "cannot resolve " + host);
    co_return results;
}

// Taking the strings by value keeps them in the coroutine's frame, so the buffer stays valid while
// the write is suspended.
awaitable<void> write_all(beast::tcp_stream& stream, std::string data, std::string what) {
    boost::system::error_code ec;
    co_await asio::async_write(stream, asio::buffer(data), asio::redirect_error(use_awaitable, ec));
    if (ec)
        fail(ec, what);
}

// Waits for exactly `size` bytes, and a peer that closes earlier makes it throw. It takes nothing
// beyond them from the socket, so the SOCKS5 handshake leaves no surplus to pass on.
awaitable<std::vector<std::uint8_t>> read_exact(beast::tcp_stream& stream, std::size_t size,
                                                std::string what) {
    std::vector<std::uint8_t> data(size);
    boost::system::error_code ec;
    co_await asio::async_read(stream, asio::buffer(data), asio::redirect_error(use_awaitable, ec));
    if (ec)
        fail(ec, what);
    co_return data;
}

std::string address_bytes(const Destination& destination) {
    boost::system::error_code ec;
    auto address = asio::ip::make_address(destination.host, ec);
    std::string out;
    if (!ec && address.is_v4()) {
        out.push_back(1);
        auto bytes = address.to_v4().to_bytes();
        out.append(bytes.begin(), bytes.end());
    } else if (!ec && address.is_v6()) {
        out.push_back(4);
        auto bytes = address.to_v6().to_bytes();
        out.append(bytes.begin(), bytes.end());
    } else {
        // The name's length has to fit the single byte in front of it; a longer one would be cut
        // and shift everything after it.
        if (destination.host.size() > 255)
            throw OutboundError(OutboundFailure::General, "host name longer than 255 bytes");
        out.push_back(3);
        out.push_back(static_cast<char>(destination.host.size()));
        out += destination.host;
    }
    out.push_back(static_cast<char>(destination.port >> 8));
    out.push_back(static_cast<char>(destination.port & 0xff));
    return out;
}

// Codes without a closer category, such as 1 for a general failure or 7 for an unsupported
// command, are laid to the proxy itself.
OutboundFailure failure_of_socks_reply(std::uint8_t reply) {
    switch (reply) {
    case 2:
        return OutboundFailure::Rejected;
    case 3:
    case 4:
        return OutboundFailure::Unreachable;
    case 5:
        return OutboundFailure::Refused;
    case 6:
        return OutboundFailure::TimedOut;
    default:
        return OutboundFailure::Upstream;
    }
}

// Runs the SOCKS5 exchange in its fixed order: greeting, login if the proxy picks it, connect
// request, reply. On return the whole reply has been read, so the next byte on the stream belongs
// to the destination.
awaitable<void> socks5_handshake(beast::tcp_stream& stream, const NodeSpec& node,
                                 const Destination& destination) {
    const auto label = "socks5 node '" + node.name + "'";
    bool with_login = node.username.has_value();
    // The explicit lengths matter because the greetings contain zero bytes, at which a plain
    // literal would end. With a user name both "no login" (0) and "user name and password" (2) are
    // offered, otherwise just 0.
    std::string greeting =
        with_login ? std::string("\x05\x02\x00\x02", 4) : std::string("\x05\x01\x00", 3);
    co_await write_all(stream, greeting, label + " greeting");
    auto choice = co_await read_exact(stream, 2, label + " greeting");
    if (choice[0] != 5)
        throw OutboundError(OutboundFailure::Upstream, label + " does not speak SOCKS5");
    if (choice[1] == 2 && with_login) {
        const auto& user = *node.username;
        auto password = node.password.value_or("");
        if (user.size() > 255 || password.size() > 255)
            throw OutboundError(OutboundFailure::General,
                                label + ": user name or password longer than 255 bytes");
        std::string login;
        login.push_back(1);
        login.push_back(static_cast<char>(user.size()));
        login += user;
        login.push_back(static_cast<char>(password.size()));
        login += password;
        co_await write_all(stream, login, label + " login");
        auto status = co_await read_exact(stream, 2, label + " login");
        if (status[1] != 0)
            throw OutboundError(OutboundFailure::Upstream,
                                label + " refused the user name and password");
    } else if (choice[1] != 0) {
        throw OutboundError(OutboundFailure::Upstream,
                            label + " accepts none of our authentication methods" +
                                (with_login ? "" : " (it may need a user name and password)"));
    }
    co_await write_all(stream, std::string("\x05\x01\x00", 3) + address_bytes(destination),
                       label + " connect request");
    auto head = co_await read_exact(stream, 4, label + " connect reply");
    if (head[1] != 0)
        throw OutboundError(failure_of_socks_reply(head[1]),
                            label + " could not reach " + destination.text() + " (reply code " +
                                std::to_string(head[1]) + ")");
    // The reply ends in an address of varying size and a two-byte port. After the four bytes
    // already read, an IPv4 reply leaves 4 + 2 = 6; for a name, its length byte is read first and
    // then added to the 2.
    std::size_t rest = 2;
    if (head[3] == 1)
        rest += 4;
    else if (head[3] == 4)
        rest += 16;
    else if (head[3] == 3)
        rest += (co_await read_exact(stream, 1, label + " connect reply"))[0];
    else
        throw OutboundError(OutboundFailure::Upstream, label + " sent a malformed reply");
    // The address itself is of no use here, but left unread it would reach the caller as the
    // destination's first data.
    co_await read_exact(stream, rest, label + " connect reply");
}

std::string basic_credentials(const std::string& user, const std::string& password) {
    auto plain = user + ":" + password;
    // The encoder writes into the string without checking its size, so it is sized first and then
    // trimmed to the count actually written.
    std::string encoded(beast::detail::base64::encoded_size(plain.size()), '\0');
    encoded.resize(beast::detail::base64::encode(encoded.data(), plain.data(), plain.size()));
    return encoded;
}

// Asks the proxy for a tunnel and returns whatever was received past the answer's header. Such
// bytes come from the far end of the tunnel, and dropping them would lose the start of its data.
awaitable<std::string> http_connect_handshake(beast::tcp_stream& stream, const NodeSpec& node,
                                              const Destination& destination) {
    const auto label = "http node '" + node.name + "'";
    auto authority = destination.text();
    std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    if (node.username)
        request += "Proxy-Authorization: Basic " +
                   basic_credentials(*node.username, node.password.value_or("")) + "\r\n";
    request += "\r\n";
    co_await write_all(stream, request, label + " CONNECT");
    std::string answer;
    boost::system::error_code ec;
    // A single read may bring in more than the header, so header_size, which counts up to and
    // including the blank line, can be less than answer.size(). A header that does not end within
    // 16 KiB makes the read fail.
    auto header_size =
        co_await asio::async_read_until(stream, asio::dynamic_buffer(answer, 16 * 1024), "\r\n\r\n",
                                        asio::redirect_error(use_awaitable, ec));
    if (ec)
        fail(ec, label + " CONNECT answer");
    auto status_line = answer.substr(0, answer.find("\r\n"));
    auto space = status_line.find(' ');
    // Zero stands for an answer that is no HTTP/1.x status line and falls outside the accepted
    // range below. In "HTTP/1.1 200 OK" the space is at 8, and atoi reads 200 from 9 and stops at
    // the next space.
    int status = 0;
    if (status_line.rfind("HTTP/1.", 0) == 0 && space != std::string::npos)
        status = std::atoi(status_line.c_str() + space + 1);
    if (status < 200 || status > 299) {
        auto failure =
            status == 403 || status == 407 ? OutboundFailure::Rejected : OutboundFailure::Upstream;
        throw OutboundError(failure, label + " answered '" + status_line + "' for " + authority);
    }
    co_return answer.substr(header_size);
}

} // namespace

// Returns at least one endpoint or throws. An IP literal skips the lookup and is kept even if it
// is IPv6 and `ipv6` is false; that flag filters looked-up addresses alone.
awaitable<std::vector<tcp::endpoint>> resolve_endpoints(const std::string& host, std::uint16_t port,
                                                        bool ipv6, Deadline deadline) {
    std::vector<tcp::endpoint> endpoints;
    boost::system::error_code ec;
    auto literal = asio::ip::make_address(host, ec);
    if (!ec) {
        endpoints.emplace_back(literal, port);
        co_return endpoints;
    }
    for (const auto& entry : co_await resolve_before(host, port, deadline)) {
        if (ipv6 || entry.endpoint().address().is_v4())
            endpoints.push_back(entry.endpoint());
    }
    if (endpoints.empty())
        throw OutboundError(OutboundFailure::Unreachable,
                            "cannot resolve " + host + ": it has no IPv4 address");
    co_return endpoints;
}

awaitable<tcp::socket> connect_host(const std::string& host, std::uint16_t port, bool ipv6,
                                    Deadline deadline) {
    auto endpoints = co_await resolve_endpoints(host, port, ipv6, deadline);
    boost::system::error_code ec;
    beast::tcp_stream stream(co_await asio::this_coro::executor);
    // One deadline covers the attempts on all endpoints together, so a slow first address leaves
    // less time for the next.
    stream.expires_at(deadline);
    co_await stream.async_connect(endpoints, asio::redirect_error(use_awaitable, ec));
    if (ec)
        fail(ec, "cannot connect to " + Destination{host, port}.text());
    co_return stream.release_socket();
}

awaitable<OutboundStream> open_outbound(const NodeSpec& node, const Destination& destination,
                                        bool ipv6, Deadline deadline) {
    switch (node.kind) {
    case NodeKind::Reject:
        throw OutboundError(OutboundFailure::Rejected,
                            "connection to " + destination.text() + " rejected by the rules");
    case NodeKind::Direct: {
        auto socket = co_await connect_host(destination.host, destination.port, ipv6, deadline);
        co_return OutboundStream{std::move(socket), {}};
    }
    case NodeKind::Socks5:
    case NodeKind::Http:
        break;
    }
    const auto label = std::string(node.kind == NodeKind::Socks5 ? "socks5" : "http") + " node '" +
                       node.name + "'";
    tcp::socket socket(co_await asio::this_coro::executor);
    try {
        // The category is kept and the text gains the node's label, so a refused proxy is not
        // mistaken for a refused destination.
        socket = co_await connect_host(node.server, node.port, ipv6, deadline);
    } catch (const OutboundError& error) {
        throw OutboundError(error.failure(), label + " is unreachable: " + error.what());
    }
    beast::tcp_stream stream(std::move(socket));
    stream.expires_at(deadline);
    std::string pending;
    if (node.kind == NodeKind::Socks5)
        co_await socks5_handshake(stream, node, destination);
    else
        pending = co_await http_connect_handshake(stream, node, destination);
    // The deadline covers the setup, not the traffic that follows on the socket.
    stream.expires_never();
    co_return OutboundStream{stream.release_socket(), std::move(pending)};
}

} // namespace vortan
