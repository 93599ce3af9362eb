// What the SOCKS5 and HTTP-proxy sessions share: the client's stream and the
// bytes read ahead, routing with its log line, and the hand-over to the relay.
#pragma once

#include "asio_prelude.h"
#include "outbound/outbound.h"
#include "relay/connection_registry.h"

#include <optional>
#include <string>
#include <string_view>

namespace vortan {

class Core;

class InboundConnection {
public:
    InboundConnection(Core& core, tcp::socket socket);

    Core& core() { return core_; }
    beast::tcp_stream& stream() { return stream_; }
    beast::flat_buffer& buffer() { return buffer_; }
    const std::string& peer() const { return peer_; }

    // The bytes read ahead and not yet consumed.
    std::string_view buffered() const;
    // Reads until `size` bytes are buffered; false when the client went away.
    awaitable<bool> ensure(std::size_t size);
    // Writes all of `data`; false (and the socket closed) when that fails, which
    // ends the session.
    awaitable<bool> send(std::string data);

    // Routes and opens the outbound into outbound(), logging the decision or the
    // failure (kept in failure()). Results go through members because GCC 12
    // mishandles non-trivial values returned across co_await. The node's opening
    // waits for the client's first bytes only for tunnel(), whose relay sends it
    // with them.
    awaitable<bool> connect_to(Destination destination, std::string protocol,
                               Opening opening = Opening::WithFirstBytes);
    std::optional<OutboundStream>& outbound() { return outbound_; }
    OutboundFailure failure() const { return failure_; }

    // Hands the client and the opened outbound to the relay, with the bytes the
    // client already sent.
    awaitable<void> tunnel();

    // Lists the outbound connect_to() opened last; it stays listed while the
    // result is held.
    std::shared_ptr<TrackedConnection> list_connection();

private:
    Core& core_;
    beast::tcp_stream stream_;
    std::shared_ptr<void> counted_; // on its thread, while it lives
    beast::flat_buffer buffer_;
    std::string peer_;
    bool lan_client_ = false;
    std::optional<OutboundStream> outbound_;
    OutboundFailure failure_ = OutboundFailure::General;
    // What the connection list shows once the tunnel runs.
    ConnectionInfo listed_;
};

} // namespace vortan
