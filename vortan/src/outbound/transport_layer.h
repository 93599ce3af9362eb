// The transport between a node's connection (TCP, maybe TLS) and its
// protocol: nothing for plain TCP, the upgrade and framing for WebSocket, a
// request's body each way for HTTP/2.
#pragma once

#include "outbound/outbound.h"
#include "outbound/stream_codec.h"

#include <memory>
#include <string>
#include <string_view>

namespace vortan {

struct TransportOpened {
    std::unique_ptr<StreamCodec> codec; // none for plain TCP
    std::string received;               // what the server sent after its handshake, still framed
};

// Shakes hands for the node's transport over `stream` (the caller bounds it by
// its deadline). The transport may carry the start of `opening` in its
// handshake; what it took is removed from it. Throws OutboundError naming `label`.
template <class Stream>
awaitable<TransportOpened> open_transport(Stream& stream, const NodeSpec& node,
                                          std::string_view& opening, const std::string& label);

// What the node's TLS handshake offers by ALPN: the transport decides when it needs HTTP/1.1.
std::vector<std::string> transport_alpn(const NodeSpec& node);

} // namespace vortan
