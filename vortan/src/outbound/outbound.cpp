/*
 * Opens the connection that carries a client's traffic to its destination, directly or through a
 * node. open_leg is the common path: it connects a socket, adds TLS if the node asks for it, and
 * lets open_tunnel speak the protocol and build the codec stack; open_outbound and open_packet_leg
 * choose between stream and datagrams. A node reached via another node comes back into
 * open_outbound for that one. One deadline is handed down through the steps and lifted before the
 * connection is returned. Failures are raised as OutboundError with a kind that tells refusals,
 * timeouts and unreachable hosts apart.
 */
#include "outbound/outbound.h"

#include "outbound/opening_codec.h"
#include "outbound/shadowsocks_codec.h"
#include "outbound/tls_client.h"
#include "outbound/transport_layer.h"
#include "outbound/tun_bypass.h"
#include "outbound/vless_codec.h"
#include "outbound/vmess_codec.h"
#include "outbound/websocket_codec.h"
#include "wire/base64.h"
#include "wire/socks5.h"
#include "wire/trojan.h"
#include "wire/vless.h"

#include <array>
#include <memory>
#include <vector>

namespace vortan {

namespace {

// Maps a system error to the kind reported to callers. operation_aborted counts as a timeout
// because resolve_before enforces its deadline by cancelling the resolver, which ends the lookup
// with that code. Codes not listed, such as end of file or a connection reset, become General.
OutboundFailure failure_of(const boost::system::error_code& ec) {
    namespace errc = asio::error;
    if (ec == errc::connection_refused)
        return OutboundFailure::Refused;
    if (ec == beast::error::timeout || ec == errc::timed_out || ec == errc::operation_aborted)
        return OutboundFailure::TimedOut;
    if (ec == errc::host_unreachable || ec == errc::network_unreachable ||
        ec == errc::host_not_found || ec == errc::host_not_found_try_again || ec == errc::no_data)
        return OutboundFailure::Unreachable;
    return OutboundFailure::General;
}

[[noreturn]] void fail(const boost::system::error_code& ec, const std::string& what) {
    auto failure = failure_of(ec);
    auto reason = failure == OutboundFailure::TimedOut ? std::string("timed out") : ec.message();
    throw OutboundError(failure, what + ": " + reason);
}

awaitable<tcp::resolver::results_type> resolve_before(const std::string& host, std::uint16_t port,
                                                      Deadline deadline) {
    auto executor = co_await asio::this_coro::executor;
    // The resolver has no deadline of its own, so a timer cancels it. Shared ownership keeps it
    // alive for the timer's handler, which may run after this coroutine has finished; a timer
    // cancelled in time reports an error there and leaves the resolver alone.
    auto resolver = std::make_shared<tcp::resolver>(executor);
    asio::steady_timer timer(executor, deadline);
    timer.async_wait([resolver](boost::system::error_code ec) {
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

// Takes data by value so that the coroutine's frame owns the bytes until the write completes,
// whatever the caller does with its copy.
template <class Stream>
awaitable<void> write_all(Stream& stream, std::string data, std::string what) {
    boost::system::error_code ec;
    co_await asio::async_write(stream, asio::buffer(data), asio::redirect_error(use_awaitable, ec));
    if (ec)
        fail(ec, what);
}

template <class Stream>
awaitable<std::vector<std::uint8_t>> read_exact(Stream& stream, std::size_t size,
                                                std::string what) {
    // Returns exactly size bytes or throws: a stream that ends early is an error. Nothing beyond
    // size is taken, so what the node sends next is left for the following read.
    std::vector<std::uint8_t> data(size);
    boost::system::error_code ec;
    co_await asio::async_read(stream, asio::buffer(data), asio::redirect_error(use_awaitable, ec));
    if (ec)
        fail(ec, what);
    co_return data;
}

namespace socks5 = wire::socks5;

// Succeeded has no case of its own and would fall into Upstream, so callers test for it first.
OutboundFailure failure_of_socks_reply(socks5::Reply reply) {
    switch (reply) {
    case socks5::Reply::NotAllowed:
        return OutboundFailure::Rejected;
    case socks5::Reply::NetworkUnreachable:
    case socks5::Reply::HostUnreachable:
        return OutboundFailure::Unreachable;
    case socks5::Reply::ConnectionRefused:
        return OutboundFailure::Refused;
    case socks5::Reply::TtlExpired:
        return OutboundFailure::TimedOut;
    default:
        return OutboundFailure::Upstream;
    }
}

// Reads until `received` holds a whole reply; what follows it stays in `received`.
template <class Stream>
awaitable<socks5::ReplyRead> read_socks_reply(Stream& stream, std::string& received,
                                              std::string what) {
    for (;;) {
        // The reply's length depends on the address type inside it, so it is parsed again after
        // each read. If one read brings a 10-byte IPv4 reply and 6 bytes of data, the 10 are
        // erased and the 6 stay.
        auto reply = socks5::read_reply(received);
        if (reply.status == socks5::Status::Complete) {
            received.erase(0, reply.size);
            co_return reply;
        }
        if (reply.status != socks5::Status::Incomplete)
            throw OutboundError(OutboundFailure::Upstream, what + ": a malformed reply");
        std::array<char, 512> chunk;
        boost::system::error_code ec;
        auto n = co_await stream.async_read_some(asio::buffer(chunk),
                                                 asio::redirect_error(use_awaitable, ec));
        if (ec)
            fail(ec, what);
        received.append(chunk.data(), n);
    }
}

// Greets and logs in; the node then waits for a request.
template <class Stream>
awaitable<void> socks5_greet(Stream& stream, const NodeSpec& node, const std::string& label) {
    bool with_login = node.username.has_value();
    co_await write_all(stream, socks5::encode_greeting(with_login), label + " greeting");
    auto choice = co_await read_exact(stream, 2, label + " greeting");
    if (choice[0] != socks5::version)
        throw OutboundError(OutboundFailure::Upstream, label + " does not speak SOCKS5");
    auto method = static_cast<socks5::Method>(choice[1]);
    // Even when a login was offered the node may choose no authentication, and then nothing more
    // is exchanged. A node that picks the login without being offered it lands in the last branch
    // and is refused.
    if (method == socks5::Method::UsernamePassword && with_login) {
        auto login = socks5::encode_login(*node.username, node.password.value_or(""));
        if (!login)
            throw OutboundError(OutboundFailure::General,
                                label + ": user name or password longer than 255 bytes");
        co_await write_all(stream, *login, label + " login");
        auto status = co_await read_exact(stream, 2, label + " login");
        if (status[1] != 0)
            throw OutboundError(OutboundFailure::Upstream,
                                label + " refused the user name and password");
    } else if (method != socks5::Method::NoAuthentication) {
        throw OutboundError(OutboundFailure::Upstream,
                            label + " accepts none of our authentication methods" +
                                (with_login ? "" : " (it may need a user name and password)"));
    }
}

// Returns what the node sent after its reply; it belongs to the client.
template <class Stream>
awaitable<std::string> socks5_connect(Stream& stream, const NodeSpec& node,
                                      const Destination& destination) {
    const auto label = "socks5 node '" + node.name + "'";
    co_await socks5_greet(stream, node, label);
    auto request = socks5::encode_request(socks5::Command::Connect, destination);
    if (!request)
        throw OutboundError(OutboundFailure::General, "host name longer than 255 bytes");
    co_await write_all(stream, *request, label + " connect request");
    std::string received;
    auto reply = co_await read_socks_reply(stream, received, label + " connect reply");
    if (reply.reply != socks5::Reply::Succeeded)
        throw OutboundError(failure_of_socks_reply(reply.reply),
                            label + " could not reach " + destination.text() + " (reply code " +
                                std::to_string(static_cast<int>(reply.reply)) + ")");
    co_return received;
}

std::string basic_credentials(const std::string& user, const std::string& password) {
    return wire::base64(user + ":" + password);
}

template <class Stream>
awaitable<std::string> http_connect_handshake(Stream& stream, const NodeSpec& node,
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
    // The read stops once the blank line is in, but may bring more; header_size counts through the
    // blank line, so the rest of answer is tunnel data. An answer that fills 16 KiB without a
    // blank line ends in an error.
    auto header_size =
        co_await asio::async_read_until(stream, asio::dynamic_buffer(answer, 16 * 1024), "\r\n\r\n",
                                        asio::redirect_error(use_awaitable, ec));
    if (ec)
        fail(ec, label + " CONNECT answer");
    auto status_line = answer.substr(0, answer.find("\r\n"));
    auto space = status_line.find(' ');
    int status = 0;
    // In 'HTTP/1.1 200 OK' the space is at index 8 and atoi reads 200 from index 9. A line that is
    // not HTTP/1.x, or has no space, leaves status at 0 and is refused below.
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

// Turns a host into the addresses to try, in the order the lookup gave them. The result is never
// empty: a lookup that leaves nothing after the filter throws, and connect_host relies on that to
// have an error to report.
awaitable<std::vector<tcp::endpoint>> resolve_endpoints(const std::string& host, std::uint16_t port,
                                                        bool ipv6, Deadline deadline) {
    std::vector<tcp::endpoint> endpoints;
    boost::system::error_code ec;
    auto literal = asio::ip::make_address(host, ec);
    // A literal address needs no lookup and skips the filter, so an IPv6 literal is used even when
    // ipv6 is false.
    if (!ec) {
        endpoints.emplace_back(literal, port);
        co_return endpoints;
    }
    // A bypass resolver, when there is one, replaces resolve_before altogether; if it fails, the
    // other is not tried. Its answers are filtered again here, so an IPv6 address from it is
    // dropped when ipv6 is false.
    if (auto bypass = tun_bypass(); bypass && bypass->resolve) {
        for (const auto& address : co_await bypass->resolve(host, ipv6, deadline))
            if (ipv6 || address.is_v4())
                endpoints.emplace_back(address, port);
    } else {
        for (const auto& entry : co_await resolve_before(host, port, deadline)) {
            if (ipv6 || entry.endpoint().address().is_v4())
                endpoints.push_back(entry.endpoint());
        }
    }
    if (endpoints.empty())
        throw OutboundError(OutboundFailure::Unreachable,
                            "cannot resolve " + host + ": it has no IPv4 address");
    co_return endpoints;
}

// Tries addresses until one connects. The error thrown at the end is that of the last address
// tried: with a refused first address and an unreachable second one, the failure is Unreachable.
awaitable<tcp::socket> connect_host(const std::string& host, std::uint16_t port, bool ipv6,
                                    Deadline deadline) {
    auto endpoints = co_await resolve_endpoints(host, port, ipv6, deadline);
    boost::system::error_code ec;
    auto executor = co_await asio::this_coro::executor;
    // One address after the other, each socket opened here so that it can be
    // marked before it connects.
    for (const auto& endpoint : endpoints) {
        tcp::socket socket(executor);
        socket.open(endpoint.protocol(), ec);
        if (ec)
            continue;
        mark_outbound_socket(socket.native_handle());
        beast::tcp_stream stream(std::move(socket));
        // The deadline is an absolute time shared by the attempts, so a slow address leaves less
        // for the next. Once it has passed, further attempts have no time left, hence the break
        // below.
        stream.expires_at(deadline);
        co_await stream.async_connect(endpoint, asio::redirect_error(use_awaitable, ec));
        if (!ec)
            co_return stream.release_socket();
        if (ec == beast::error::timeout)
            break;
    }
    fail(ec, "cannot connect to " + Destination{host, port}.text());
}

namespace {

// Another node's connection carries this one's: it must hand over a plain
// socket, as DIRECT, socks5 and http nodes without TLS do.
awaitable<tcp::socket> connect_through(const NodeSpec& node, bool ipv6, Deadline deadline) {
    // node.via must be set. A socks5 or http carrier may have a via of its own: with a through b
    // through c, the socket goes to c first, then c is asked for b, and b for a.
    const auto& dialer = *node.via;
    bool plain =
        dialer.kind == NodeKind::Direct ||
        ((dialer.kind == NodeKind::Socks5 || dialer.kind == NodeKind::Http) && !dialer.tls);
    if (!plain)
        throw OutboundError(OutboundFailure::General,
                            node_label(node) + " opens its connection through " +
                                node_label(dialer) +
                                ", but only DIRECT, socks5 and http nodes without TLS can carry "
                                "another node's connection");
    // Named: GCC 12 destroys a braced temporary in a co_await expression twice.
    Destination target{node.server, node.port};
    OutboundStream carried = co_await open_outbound(dialer, target, ipv6, deadline);
    // The caller gets a bare socket with nowhere to put early bytes, and dropping them would put
    // the node's protocol out of step, so they are an error.
    if (!carried.pending.empty())
        throw OutboundError(OutboundFailure::Upstream, node_label(dialer) + " sent bytes before " +
                                                           node_label(node) + " could speak");
    co_return std::move(carried.socket);
}

// A connection to the node itself; a failure names the node.
awaitable<tcp::socket> connect_node(const NodeSpec& node, bool ipv6, Deadline deadline) {
    // Rethrowing keeps the failure kind and adds the label, so in a chain the labels nest: "ss
    // node 'a' is unreachable: socks5 node 'b' is unreachable: cannot connect to" and so on.
    try {
        tcp::socket socket(co_await asio::this_coro::executor);
        if (node.via)
            socket = co_await connect_through(node, ipv6, deadline);
        else
            socket = co_await connect_host(node.server, node.port, ipv6, deadline);
        // A protocol header and the client's first bytes go out as separate
        // writes; Nagle would hold the second until the node acknowledges the first.
        boost::system::error_code ignored;
        // Failing to set the option costs only delay, so it does not fail the connection.
        socket.set_option(tcp::no_delay(true), ignored);
        co_return socket;
    } catch (const OutboundError& error) {
        throw OutboundError(error.failure(), node_label(node) + " is unreachable: " + error.what());
    }
}

} // namespace

namespace {

enum class Carrying { Stream, Datagrams };

// A protocol's first bytes and the codec of what follows, made without I/O so
// that a transport can carry them in its own handshake.
struct ProtocolStart {
    std::string opening;
    std::unique_ptr<StreamCodec> codec;   // none when the bytes pass unchanged
    std::unique_ptr<PacketCodec> packets; // instead, when carrying datagrams
};

// Builds the opening and codec for the protocols that travel inside a transport. Kinds without a
// case get an empty opening and no codec, so a new kind compiles without complaint and must be
// added by hand. Only Vmess and Vless fill packets; for the others it stays null whatever carrying
// says.
ProtocolStart start_protocol(const NodeSpec& node, const Destination& destination,
                             Carrying carrying) {
    const auto label = node_label(node);
    const bool datagrams = carrying == Carrying::Datagrams;
    auto too_long = [&] {
        return OutboundError(OutboundFailure::General, label + ": the host name of " +
                                                           destination.text() +
                                                           " is longer than 255 bytes");
    };
    ProtocolStart start;
    switch (node.kind) {
    case NodeKind::Trojan: {
        auto request =
            wire::trojan::encode_request(wire::trojan::password_hash(node.password.value_or("")),
                                         wire::trojan::Command::Connect, destination);
        if (!request)
            throw too_long();
        start.opening = std::move(*request);
        break;
    }
    case NodeKind::Shadowsocks: {
        // The server answers nothing until the client's data arrives: when the
        // client waits for its destination to speak first, the opening goes alone.
        auto codec = std::make_unique<ShadowsocksCodec>(node);
        // The opening must be taken before the codec is moved into start, which leaves the local
        // pointer null.
        start.opening = codec->opening(destination);
        start.codec = std::move(codec);
        break;
    }
    case NodeKind::Vmess: {
        auto codec = std::make_unique<VmessCodec>(
            node, destination, datagrams ? wire::vmess::Command::Udp : wire::vmess::Command::Tcp);
        start.opening = codec->opening();
        if (datagrams)
            start.packets = std::move(codec);
        else
            start.codec = std::move(codec);
        break;
    }
    case NodeKind::Vless: {
        auto request = wire::vless::encode_request(
            node.uuid, datagrams ? wire::vless::Command::Udp : wire::vless::Command::Tcp,
            destination);
        if (!request)
            throw too_long();
        start.opening = std::move(*request);
        auto codec = std::make_unique<VlessCodec>(label);
        if (datagrams)
            start.packets = std::move(codec);
        else
            start.codec = std::move(codec);
        break;
    }
    default:
        break;
    }
    return start;
}

// Speaks the node's protocol over its connection, plain or TLS, through its
// transport, filling in what the server sent ahead and the codec. For
// datagrams the protocol's codec is returned apart: the stream's codec is then
// the transport's alone.
template <class Stream>
awaitable<std::unique_ptr<PacketCodec>>
open_tunnel(Stream& stream, const NodeSpec& node, const Destination& destination, Carrying carrying,
            Opening when, OutboundStream& outbound) {
    const auto label = node_label(node);
    // Socks5 and Http nodes name the destination in their own handshake and then pass bytes
    // unchanged, so they return with no codec and skip the transport.
    switch (node.kind) {
    case NodeKind::Socks5: {
        std::string ahead = co_await socks5_connect(stream, node, destination);
        outbound.pending = std::move(ahead);
        co_return nullptr;
    }
    case NodeKind::Http: {
        std::string ahead = co_await http_connect_handshake(stream, node, destination);
        outbound.pending = std::move(ahead);
        co_return nullptr;
    }
    case NodeKind::Direct:
    case NodeKind::Reject:
        co_return nullptr;
    default:
        break;
    }
    auto start = start_protocol(node, destination, carrying);
    // This is a view into start.opening, which must stay alive and unchanged until the bytes have
    // been copied or written.
    std::string_view opening = start.opening;
    auto transport = co_await open_transport(stream, node, opening, label);
    if (when == Opening::WithFirstBytes && carrying == Carrying::Stream && !opening.empty()) {
        // The opening is copied because start ends with this coroutine. The old start.codec moves
        // inside the new one; for Trojan it is null, and the bytes after the opening pass as they
        // are.
        start.codec = std::make_unique<OpeningCodec>(std::string(opening), std::move(start.codec));
        outbound.opening_held = true;
    } else {
        std::string framed;
        // A transport codec is called even with an empty opening, as its first write may produce a
        // header of its own; without a codec an empty opening sends nothing.
        if (transport.codec)
            transport.codec->encode(opening, framed);
        else
            framed = opening;
        if (!framed.empty())
            co_await write_all(stream, std::move(framed), label + " request");
    }
    // The transport's codec is the layer next to the wire, with the protocol's inside it. Bytes
    // that arrived with the transport's answer go through this stack now and end up in pending,
    // ahead of later data. With datagrams only the transport's framing is removed, since the
    // protocol's codec is returned apart.
    outbound.codec = stack_codecs(std::move(transport.codec), std::move(start.codec));
    if (!transport.received.empty() &&
        !outbound.codec->decode(transport.received, outbound.pending))
        throw OutboundError(OutboundFailure::Upstream, outbound.codec->error());
    co_return std::move(start.packets);
}

TlsOptions tls_options_of(const NodeSpec& node) {
    TlsOptions options;
    // sni lets the TLS name differ from the host that is dialled; when it is empty, that host's
    // name is used.
    options.server_name = node.sni.empty() ? node.server : node.sni;
    options.verify = !node.skip_cert_verify;
    options.alpn = transport_alpn(node);
    return options;
}

} // namespace

awaitable<std::unique_ptr<TlsStream>> open_node_tls(const NodeSpec& node, bool ipv6,
                                                    Deadline deadline) {
    auto socket = co_await connect_node(node, ipv6, deadline);
    auto tls =
        co_await tls_handshake(std::move(socket), tls_options_of(node), node_label(node), deadline);
    co_return tls;
}

namespace {

struct OpenedLeg {
    OutboundStream stream;
    std::unique_ptr<PacketCodec> packets; // the protocol's codec when carrying datagrams
};

// Reject and Direct are settled first, as neither has a node to speak to: Reject throws before any
// connection is made, and Direct connects straight to the destination with no codec. The other
// kinds take the same steps, on a TLS stream or on a bare one.
awaitable<OpenedLeg> open_leg(const NodeSpec& node, const Destination& destination,
                              Carrying carrying, Opening when, bool ipv6, Deadline deadline) {
    switch (node.kind) {
    case NodeKind::Reject:
        throw OutboundError(OutboundFailure::Rejected,
                            "connection to " + destination.text() + " rejected by the rules");
    case NodeKind::Direct: {
        auto socket = co_await connect_host(destination.host, destination.port, ipv6, deadline);
        co_return OpenedLeg{OutboundStream{std::move(socket), nullptr, {}, nullptr}, nullptr};
    }
    default:
        break;
    }
    if (node.tls) {
        auto tls = co_await open_node_tls(node, ipv6, deadline);
        // The socket field gets an unopened socket, because with TLS the connection is owned by
        // outbound.tls.
        OutboundStream outbound{tcp::socket(tls->get_executor()), nullptr, {}, nullptr};
        // This bounds the tunnel's own exchanges. It is lifted afterwards, or the client's
        // connection would be cut when the deadline came.
        tls->next_layer().expires_at(deadline);
        auto packets = co_await open_tunnel(*tls, node, destination, carrying, when, outbound);
        tls->next_layer().expires_never();
        outbound.tls = std::move(tls);
        co_return OpenedLeg{std::move(outbound), std::move(packets)};
    }
    auto socket = co_await connect_node(node, ipv6, deadline);
    // The tcp_stream is there for its timer, so that a node which stays silent fails the handshake
    // at the deadline. Once the tunnel is up the socket is taken back out, since OutboundStream
    // holds a plain one.
    beast::tcp_stream stream(std::move(socket));
    stream.expires_at(deadline);
    OutboundStream outbound{tcp::socket(stream.get_executor()), nullptr, {}, nullptr};
    auto packets = co_await open_tunnel(stream, node, destination, carrying, when, outbound);
    stream.expires_never();
    outbound.socket = stream.release_socket();
    co_return OpenedLeg{std::move(outbound), std::move(packets)};
}

} // namespace

awaitable<OutboundStream> open_outbound(const NodeSpec& node, const Destination& destination,
                                        bool ipv6, Deadline deadline, Opening opening) {
    OpenedLeg opened =
        co_await open_leg(node, destination, Carrying::Stream, opening, ipv6, deadline);
    co_return std::move(opened.stream);
}

// Asks for the opening at once because only a stream codec can hold it back, while datagrams use
// the separate packet codec. That codec is null in the result for kinds that do not make one.
awaitable<PacketLeg> open_packet_leg(const NodeSpec& node, const Destination& destination,
                                     bool ipv6, Deadline deadline) {
    OpenedLeg opened =
        co_await open_leg(node, destination, Carrying::Datagrams, Opening::AtOnce, ipv6, deadline);
    co_return PacketLeg{std::move(opened.stream), std::move(opened.packets)};
}

// Asks a SOCKS5 node for a UDP relay and returns the relay's address with the TCP connection that
// requested it. The association lasts only as long as that connection, so the caller must keep the
// socket open while it uses the relay.
awaitable<Socks5UdpRelay> open_socks5_udp_relay(const NodeSpec& node, bool ipv6,
                                                Deadline deadline) {
    const auto label = node_label(node);
    auto socket = co_await connect_node(node, ipv6, deadline);
    beast::tcp_stream stream(std::move(socket));
    stream.expires_at(deadline);
    co_await socks5_greet(stream, node, label);
    // The address we will send from is not known yet: 0.0.0.0:0 says so.
    auto request = socks5::encode_request(socks5::Command::UdpAssociate, {"0.0.0.0", 0});
    co_await write_all(stream, *request, label + " UDP request");
    std::string received;
    auto reply = co_await read_socks_reply(stream, received, label + " UDP reply");
    if (reply.reply != socks5::Reply::Succeeded)
        throw OutboundError(failure_of_socks_reply(reply.reply),
                            label + " refused to relay UDP (reply code " +
                                std::to_string(static_cast<int>(reply.reply)) + ")");
    boost::system::error_code ec;
    // Only a literal address is accepted; a domain name in the reply is refused rather than looked
    // up.
    auto address = asio::ip::make_address(reply.bound.host, ec);
    if (ec)
        throw OutboundError(OutboundFailure::Upstream, label + " named no UDP relay address");
    // A relay on "any address" is on the node's own host.
    if (address.is_unspecified())
        address = stream.socket().remote_endpoint().address();
    stream.expires_never();
    co_return Socks5UdpRelay{stream.release_socket(), {address, reply.bound.port}};
}

// Direct and Reject are listed in place of a default, so a compiler that checks enum switches can
// point out a kind added later.
std::string node_label(const NodeSpec& node) {
    switch (node.kind) {
    case NodeKind::Socks5:
        return "socks5 node '" + node.name + "'";
    case NodeKind::Http:
        return "http node '" + node.name + "'";
    case NodeKind::Shadowsocks:
        return "ss node '" + node.name + "'";
    case NodeKind::Trojan:
        return "trojan node '" + node.name + "'";
    case NodeKind::Vmess:
        return "vmess node '" + node.name + "'";
    case NodeKind::Vless:
        return "vless node '" + node.name + "'";
    case NodeKind::Direct:
    case NodeKind::Reject:
        break;
    }
    return node.name;
}

} // namespace vortan
