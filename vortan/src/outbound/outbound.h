// Opens a TCP path to a destination through DIRECT, REJECT or an upstream node.
#pragma once

#include "asio_prelude.h"
#include "outbound/stream_codec.h"
#include "profile.h"
#include "wire/destination.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vortan {

enum class OutboundFailure { Rejected, Refused, Unreachable, TimedOut, Upstream, General };

class OutboundError : public std::runtime_error {
public:
    OutboundError(OutboundFailure failure, const std::string& message)
        : std::runtime_error(message), failure_(failure) {}
    OutboundFailure failure() const { return failure_; }

private:
    OutboundFailure failure_;
};

using TlsStream = ssl::stream<beast::tcp_stream>;

struct OutboundStream {
    tcp::socket socket; // closed when `tls` carries the connection
    std::unique_ptr<TlsStream> tls;
    // Bytes the upstream sent right after its handshake; they belong to the client.
    std::string pending;
    // Empty for legs whose bytes pass unchanged (DIRECT, socks5, http, trojan over TCP).
    std::unique_ptr<StreamCodec> codec;
    // The protocol's opening waits in `codec` for the client's first bytes.
    bool opening_held = false;
};

// When a protocol's opening goes to the node: at once, or with the client's
// first bytes, which whoever relays the connection must then encode soon.
enum class Opening { AtOnce, WithFirstBytes };

using Deadline = std::chrono::steady_clock::time_point;

// The addresses of `host` (IPv4 only unless `ipv6`); throws OutboundError.
awaitable<std::vector<tcp::endpoint>> resolve_endpoints(const std::string& host, std::uint16_t port,
                                                        bool ipv6, Deadline deadline);

// Resolves `host` (IPv4 only unless `ipv6`) and connects, all before `deadline`.
awaitable<tcp::socket> connect_host(const std::string& host, std::uint16_t port, bool ipv6,
                                    Deadline deadline);

struct Socks5UdpRelay {
    tcp::socket control; // the node keeps the relay while this stays open
    asio::ip::udp::endpoint relay;
};

// Asks a socks5 node for UDP ASSOCIATE; throws OutboundError.
awaitable<Socks5UdpRelay> open_socks5_udp_relay(const NodeSpec& node, bool ipv6, Deadline deadline);

// A TLS connection to the node itself, for trojan's UDP; throws OutboundError.
awaitable<std::unique_ptr<TlsStream>> open_node_tls(const NodeSpec& node, bool ipv6,
                                                    Deadline deadline);

// A node's connection carrying datagrams: `stream`'s codec is its
// transport's alone; the connection serves one destination and `codec`
// frames one datagram at a time.
struct PacketLeg {
    OutboundStream stream;
    std::unique_ptr<PacketCodec> codec;
};

// Throws OutboundError; `node` must be a vmess or vless node.
awaitable<PacketLeg> open_packet_leg(const NodeSpec& node, const Destination& destination,
                                     bool ipv6, Deadline deadline);

// "ss node 'Tokyo'" and the like, for messages.
std::string node_label(const NodeSpec& node);

// Throws OutboundError with a message a user can act on.
awaitable<OutboundStream> open_outbound(const NodeSpec& node, const Destination& destination,
                                        bool ipv6, Deadline deadline,
                                        Opening opening = Opening::AtOnce);

} // namespace vortan
