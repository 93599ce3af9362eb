/*
 * Opens the layer that runs between a node's connection and its proxy protocol, and hands back a
 * codec for the bytes that follow. WebSocket does a full request and answer exchange here, HTTP/2
 * sends its opening bytes without waiting for a reply, the obfs kinds put nothing on the wire yet,
 * and TCP gets no codec. The ALPN list is needed earlier, during the TLS handshake, and has to
 * match the transport opened afterwards on the same stream.
 */
#include "outbound/transport_layer.h"

#include "outbound/http2_codec.h"
#include "outbound/obfs_codec.h"
#include "outbound/websocket_codec.h"
#include "wire/base64.h"
#include "wire/websocket.h"

#include <array>
#include <openssl/rand.h>

namespace vortan {

namespace {

namespace websocket = wire::websocket;

// Sends the upgrade request, then reads until the parser can judge the answer. Bytes of the
// opening that travel as early data are cut from the caller's view, so the caller must send just
// what is left.
template <class Stream>
awaitable<TransportOpened> open_websocket(Stream& stream, const NodeSpec& node,
                                          std::string_view& opening, const std::string& label) {
    const auto& spec = node.websocket;
    std::array<unsigned char, 16> nonce{};
    RAND_bytes(nonce.data(), static_cast<int>(nonce.size()));
    websocket::UpgradeRequest request;
    // The configured host wins, then the TLS name, then the node's server.
    request.host = !spec.host.empty() ? spec.host : !node.sni.empty() ? node.sni : node.server;
    request.path = spec.path;
    request.headers = spec.headers;
    request.key = wire::base64(std::string_view(reinterpret_cast<const char*>(nonce.data()), 16));
    if (spec.max_early_data > 0) {
        // With a limit of 2048, a 3000-byte opening puts 2048 bytes in the request and leaves 952
        // for the codec; a 500-byte one goes out whole and leaves the view empty.
        auto early = opening.substr(0, spec.max_early_data);
        request.early_data_header = spec.early_data_header;
        request.early_data = std::string(early);
        opening.remove_prefix(early.size());
    }
    const auto what = label + " WebSocket upgrade of path '" + spec.path + "'";
    boost::system::error_code ec;
    co_await asio::async_write(stream, asio::buffer(websocket::encode_upgrade_request(request)),
                               asio::redirect_error(use_awaitable, ec));
    if (ec)
        throw OutboundError(OutboundFailure::Upstream, what + ": " + ec.message());
    std::string received;
    std::array<char, 4096> chunk;
    for (;;) {
        auto answer = websocket::read_upgrade_answer(received, request.key);
        switch (answer.status) {
        case websocket::AnswerStatus::Switched: {
            // Frames can arrive in the same read as the answer: if 140 bytes came and the answer
            // took 129, the other 11 are passed on, since no later read would return them.
            TransportOpened opened{std::make_unique<WebSocketCodec>(label),
                                   received.substr(answer.size)};
            co_return opened;
        }
        case websocket::AnswerStatus::Refused:
            throw OutboundError(OutboundFailure::Upstream, what + ": the server answered '" +
                                                               answer.status_line +
                                                               "' (is the path or Host right?)");
        case websocket::AnswerStatus::Malformed:
            throw OutboundError(OutboundFailure::Upstream,
                                what + ": the server's answer is not a WebSocket upgrade");
        // This break leaves the switch, not the loop, so another chunk is read and everything
        // received so far is parsed again.
        case websocket::AnswerStatus::Incomplete:
            break;
        }
        auto n = co_await stream.async_read_some(asio::buffer(chunk),
                                                 asio::redirect_error(use_awaitable, ec));
        if (ec)
            throw OutboundError(
                ec == beast::error::timeout ? OutboundFailure::TimedOut : OutboundFailure::Upstream,
                what + ": " +
                    (ec == beast::error::timeout ? std::string("timed out") : ec.message()));
        received.append(chunk.data(), n);
    }
}

// One request per connection: the server learns its headers before the data,
// which the codec sends as the server's windows allow.
template <class Stream>
awaitable<TransportOpened> open_http2(Stream& stream, const NodeSpec& node,
                                      const std::string& label) {
    const auto& spec = node.http2;
    std::string authority = !node.sni.empty() ? node.sni : node.server;
    if (!spec.hosts.empty()) {
        // One configured host is drawn at random per connection: with three hosts, a draw of 10
        // gives index 1, the second.
        std::uint32_t pick = 0;
        RAND_bytes(reinterpret_cast<unsigned char*>(&pick), sizeof pick);
        authority = spec.hosts[pick % spec.hosts.size()];
    }
    boost::system::error_code ec;
    co_await asio::async_write(stream, asio::buffer(Http2Codec::first_flight(authority, spec.path)),
                               asio::redirect_error(use_awaitable, ec));
    if (ec)
        throw OutboundError(OutboundFailure::Upstream,
                            label + " HTTP/2 request of path '" + spec.path + "': " + ec.message());
    TransportOpened opened{std::make_unique<Http2Codec>(label, spec.path), {}};
    co_return opened;
}

} // namespace

template <class Stream>
awaitable<TransportOpened> open_transport(Stream& stream, const NodeSpec& node,
                                          std::string_view& opening, const std::string& label) {
    switch (node.transport) {
    case TransportKind::WebSocket:
        co_return co_await open_websocket(stream, node, opening, label);
    case TransportKind::Http2:
        co_return co_await open_http2(stream, node, label);
    case TransportKind::ObfsHttp:
    case TransportKind::ObfsTls: {
        TransportOpened opened{std::make_unique<ObfsCodec>(node.transport, node.obfs_host, label),
                               {}};
        co_return opened;
    }
    case TransportKind::Tcp:
        break;
    }
    co_return TransportOpened{};
}

// WebSocket and HTTP/2 override the node's own list; the other transports offer it unchanged.
std::vector<std::string> transport_alpn(const NodeSpec& node) {
    // A server offering h2 would otherwise take the upgrade for HTTP/2.
    if (node.transport == TransportKind::WebSocket)
        return {"http/1.1"};
    if (node.transport == TransportKind::Http2)
        return {"h2"};
    return node.alpn;
}

// The template's body is visible in this file alone, so a stream type that callers use must be
// instantiated here or linking fails.
template awaitable<TransportOpened> open_transport(beast::tcp_stream&, const NodeSpec&,
                                                   std::string_view&, const std::string&);
template awaitable<TransportOpened> open_transport(TlsStream&, const NodeSpec&, std::string_view&,
                                                   const std::string&);

} // namespace vortan
