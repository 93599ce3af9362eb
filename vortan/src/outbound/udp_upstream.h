// Where an association's datagrams go: straight out, sealed to an ss node,
// through a socks5 node's relay, framed in a trojan node's TLS connection or in
// vmess connections. Answers come back through `Deliver`.
#pragma once

#include "asio_prelude.h"
#include "log_hub.h"
#include "outbound/outbound.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vortan {

using udp = asio::ip::udp;

class UdpUpstream {
public:
    // The source of an answer and its payload.
    using Deliver = std::function<void(const Destination& source, std::string_view payload)>;

    virtual ~UdpUpstream() = default;
    // Sends one datagram; failures are logged and the datagram dropped, as UDP does.
    virtual awaitable<void> send(Destination destination, std::string payload) = 0;
    virtual void close() = 0;
};

// Opens the upstream for a node (DIRECT, or ss, socks5, trojan or vmess with udp) and starts
// reading its answers on `executor`. Throws OutboundError when the node cannot
// carry UDP or cannot be reached.
awaitable<std::shared_ptr<UdpUpstream>> open_udp_upstream(const NodeSpec& node, bool ipv6,
                                                          Deadline deadline, LogHub& log,
                                                          UdpUpstream::Deliver deliver);

} // namespace vortan
