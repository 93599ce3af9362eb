/*
 * Carries a client's UDP datagrams to their destinations through one node and hands the answers
 * back through a deliver callback. The node's kind decides the carrier: a local UDP socket for
 * direct, Shadowsocks and SOCKS5 nodes, one shared TLS connection for trojan, and a connection per
 * destination for vmess and vless. In each, send pushes datagrams out while a detached reader
 * coroutine brings answers in. The reader owns a reference to its upstream, so close is what ends
 * an idle reader and lets the object go. Nothing is locked, so calls must not overlap across
 * threads.
 */
#include "outbound/udp_upstream.h"

#include "outbound/outbound_channel.h"
#include "outbound/transport_layer.h"
#include "outbound/tun_bypass.h"
#include "outbound/vmess_codec.h"
#include "wire/shadowsocks.h"
#include "wire/socks5.h"
#include "wire/trojan.h"

#include <array>
#include <deque>
#include <map>
#include <vector>

namespace vortan {

namespace {

namespace socks5 = wire::socks5;
namespace ss = wire::shadowsocks;

// UDP's length field has 16 bits, so a buffer of this size never cuts a datagram short. The stream
// readers below use it merely as a chunk size.
constexpr std::size_t max_datagram = 65535;

// A dual-stack socket reports IPv4 peers as mapped IPv6 addresses, ::ffff:a.b.c.d. They are turned
// back into a.b.c.d here, so the client sees the form it sent to.
Destination source_of(const udp::endpoint& endpoint) {
    auto address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return {address.to_string(), endpoint.port()};
}

// Resolves to one UDP endpoint, before the deadline.
awaitable<udp::endpoint> resolve_udp(const Destination& destination, bool ipv6, Deadline deadline) {
    auto endpoints = co_await resolve_endpoints(destination.host, destination.port, ipv6, deadline);
    co_return udp::endpoint(endpoints.front().address(), endpoints.front().port());
}

// Shared half of the upstreams that own a UDP socket: it opens the socket when needed, sends, and
// runs the read loop. A subclass wraps outgoing datagrams in send and unwraps incoming ones in
// answer.
class UdpSocketUpstream : public UdpUpstream,
                          public std::enable_shared_from_this<UdpSocketUpstream> {
public:
    UdpSocketUpstream(udp::socket socket, LogHub& log, Deliver deliver)
        : socket_(std::move(socket)), log_(log), deliver_(std::move(deliver)) {}

    // Closing aborts the pending receive, which makes the reader return and release its reference
    // to this object.
    void close() override {
        boost::system::error_code ignored;
        socket_.close(ignored);
    }

    // Needs an open socket and an object already held by a shared_ptr, since shared_from_this
    // throws otherwise. Call it once per opened socket, or two readers would compete for the
    // answers.
    void start() {
        asio::co_spawn(socket_.get_executor(), read_answers(shared_from_this()), asio::detached);
    }

protected:
    // Turns one datagram from the upstream into an answer for the client.
    virtual void answer(const udp::endpoint& from, std::string_view datagram) = 0;

    // Failures are logged and not thrown, as UDP promises no delivery anyway. The datagram is
    // taken by value so that its bytes stay alive in the coroutine while the send is pending.
    awaitable<void> send_to(const udp::endpoint& to, std::string datagram) {
        boost::system::error_code ec;
        // Shadowsocks and SOCKS5 upstreams arrive with an unopened socket, because the address
        // family to open depends on the node's address. The direct one arrives open with its
        // reader running and skips this.
        if (!socket_.is_open()) {
            socket_.open(to.protocol(), ec);
            if (!ec) {
                // The mark has to be set before the first datagram leaves, or that datagram would
                // be routed without it.
                mark_outbound_socket(socket_.native_handle());
                start();
            }
        }
        if (!ec)
            co_await socket_.async_send_to(asio::buffer(datagram), to,
                                           asio::redirect_error(use_awaitable, ec));
        if (ec)
            log_.debug("[UDP] cannot send to " + source_of(to).text() + ": " + ec.message());
    }

    udp::socket socket_;
    LogHub& log_;
    Deliver deliver_;

private:
    // Static with the pointer as a parameter, so the coroutine's frame holds the reference; a
    // member coroutine would keep a bare this and could outlive the object.
    static awaitable<void> read_answers(std::shared_ptr<UdpSocketUpstream> self) {
        std::vector<char> buffer(max_datagram);
        for (;;) {
            udp::endpoint from;
            boost::system::error_code ec;
            auto n = co_await self->socket_.async_receive_from(
                asio::buffer(buffer), from, asio::redirect_error(use_awaitable, ec));
            // The second test catches a close that came after the receive had completed but before
            // this coroutine resumed; such a datagram is not delivered.
            if (ec == asio::error::operation_aborted || !self->socket_.is_open())
                co_return;
            if (ec)
                continue; // an ICMP error for an earlier datagram; the socket goes on
            self->answer(from, std::string_view(buffer.data(), n));
        }
    }
};

// Sends straight to the destination from one local socket that serves all of the client's
// destinations.
class DirectUpstream : public UdpSocketUpstream {
public:
    DirectUpstream(udp::socket socket, LogHub& log, Deliver deliver, bool ipv6, bool dual_stack)
        : UdpSocketUpstream(std::move(socket), log, std::move(deliver)), ipv6_(ipv6),
          dual_stack_(dual_stack) {}

    awaitable<void> send(Destination destination, std::string payload) override {
        udp::endpoint to;
        try {
            // The interface passes no deadline to send, so each datagram gets ten seconds of its
            // own for resolving its host. A failure drops that datagram and leaves the upstream
            // usable.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            udp::endpoint resolved = co_await resolve_udp(destination, ipv6_, deadline);
            to = resolved;
        } catch (const OutboundError& error) {
            log_.warning(std::string("[UDP] ") + error.what());
            co_return;
        }
        // IPv4 destinations go through the dual-stack socket as mapped addresses.
        if (dual_stack_ && to.address().is_v4())
            to = udp::endpoint(asio::ip::make_address_v6(asio::ip::v4_mapped, to.address().to_v4()),
                               to.port());
        co_await send_to(to, std::move(payload));
    }

protected:
    void answer(const udp::endpoint& from, std::string_view datagram) override {
        deliver_(source_of(from), datagram);
    }

private:
    bool ipv6_;
    bool dual_stack_;
};

// Seals each datagram on its own and sends it to the node's server. The real destination travels
// inside the sealed part, ahead of the payload.
class ShadowsocksUpstream : public UdpSocketUpstream {
public:
    ShadowsocksUpstream(udp::socket socket, LogHub& log, Deliver deliver, const NodeSpec& node,
                        udp::endpoint server)
        : UdpSocketUpstream(std::move(socket), log, std::move(deliver)), label_(node_label(node)),
          cipher_(node.cipher),
          master_key_(ss::password_key(node.password.value_or(""), ss::key_size(node.cipher))),
          server_(server) {}

    // A destination that cannot be encoded as an address drops the datagram without a log line.
    awaitable<void> send(Destination destination, std::string payload) override {
        auto address = socks5::encode_address(destination);
        if (!address)
            co_return;
        std::string packet = ss::seal_packet(cipher_, master_key_, *address + payload);
        co_await send_to(server_, std::move(packet));
    }

protected:
    void answer(const udp::endpoint& from, std::string_view datagram) override {
        // The socket is not connected, so a datagram from another sender can reach it; address and
        // port must both match the server.
        if (from != server_)
            return;
        auto plain = ss::open_packet(cipher_, master_key_, datagram);
        if (!plain) {
            log_.warning(label_ + ": a UDP answer failed authentication and was dropped "
                                  "(is the password or cipher wrong?)");
            return;
        }
        auto address = socks5::read_address(*plain);
        if (address.status != socks5::Status::Complete) {
            log_.warning(label_ + ": a UDP answer without a source address was dropped");
            return;
        }
        // An IPv4 source takes 7 bytes: one for the type, four for the address, two for the port.
        // A plain text of 107 bytes thus delivers 100. The view points into the local plain text,
        // so it is valid just for the duration of this call.
        deliver_(address.destination, std::string_view(*plain).substr(address.size));
    }

private:
    std::string label_;
    ss::CipherKind cipher_;
    std::string master_key_;
    udp::endpoint server_;
};

// Sends through the relay address that a SOCKS5 server gave out. The TCP control connection
// carries no datagrams but must stay open, since the server ends the association when it closes.
class Socks5Upstream : public UdpSocketUpstream {
public:
    Socks5Upstream(udp::socket socket, LogHub& log, Deliver deliver, Socks5UdpRelay relay)
        : UdpSocketUpstream(std::move(socket), log, std::move(deliver)),
          control_(std::move(relay.control)), relay_(relay.relay) {}

    // Ends the association at the server by closing the control connection, then stops the reader
    // through the base class.
    void close() override {
        boost::system::error_code ignored;
        control_.close(ignored);
        UdpSocketUpstream::close();
    }

    awaitable<void> send(Destination destination, std::string payload) override {
        auto header = socks5::encode_udp_header(destination);
        if (!header)
            co_return;
        std::string datagram = *header + payload;
        co_await send_to(relay_, std::move(datagram));
    }

protected:
    void answer(const udp::endpoint& from, std::string_view datagram) override {
        if (from != relay_)
            return;
        auto read = socks5::read_udp_datagram(datagram);
        // A nonzero fragment number marks a piece of a larger datagram. Pieces are not
        // reassembled, so they are dropped instead of being delivered as if whole.
        if (read.status != socks5::Status::Complete || read.fragment != 0)
            return;
        // With an IPv4 source the header is 10 bytes, three ahead of the 7-byte address, so 110
        // bytes received deliver 100.
        deliver_(read.destination, datagram.substr(read.header_size));
    }

private:
    tcp::socket control_;
    udp::endpoint relay_;
};

// Datagrams framed inside one TLS connection to a trojan node, through its
// transport when it has one.
class TrojanUpstream : public UdpUpstream, public std::enable_shared_from_this<TrojanUpstream> {
public:
    // Takes over the connection after the request was sent. The codec must be the one that framed
    // that request, so its state continues without a gap.
    TrojanUpstream(std::unique_ptr<TlsStream> tls, TransportOpened transport, const NodeSpec& node,
                   LogHub& log, Deliver deliver)
        : tls_(std::move(tls)), transport_(std::move(transport.codec)),
          ahead_(std::move(transport.received)), label_(node_label(node)), log_(log),
          deliver_(std::move(deliver)) {}

    void start() {
        asio::co_spawn(tls_->get_executor(), read_answers(shared_from_this()), asio::detached);
    }

    // Closes the TCP socket beneath TLS without a closing exchange. Pending reads and writes then
    // fail, which ends both coroutines.
    void close() override {
        boost::system::error_code ignored;
        tls_->next_layer().socket().close(ignored);
    }

    // Frames the datagram, wraps it for the transport and queues it. The call that finds no writer
    // running becomes the writer; the others return at once and leave their frame to it.
    awaitable<void> send(Destination destination, std::string payload) override {
        auto frame = wire::trojan::encode_udp_frame(destination, payload);
        if (!frame) {
            log_.debug("[UDP] " + label_ + ": a datagram to " + destination.text() +
                       " cannot be framed and was dropped");
            co_return;
        }
        if (transport_) {
            std::string framed;
            // Wrapping happens at the moment of queuing, so the queue's order is the order in
            // which the codec produced the bytes. Reordering the queue would break the stream.
            transport_->encode(*frame, framed);
            frame = std::move(framed);
        }
        queue_.push_back(std::move(*frame));
        if (!writing_)
            co_await write_queue(shared_from_this());
    }

private:
    // One writer at a time; it takes whatever is queued meanwhile.
    static awaitable<void> write_queue(std::shared_ptr<TrojanUpstream> self) {
        // Set before the first suspension, so a send that runs during the write sees it and just
        // queues. Two overlapping async_write calls on one stream are not allowed and could mix
        // their bytes.
        self->writing_ = true;
        boost::system::error_code ec;
        while (!self->queue_.empty() && !ec) {
            // Moved into the coroutine's frame, which keeps the bytes alive until the write ends
            // while other sends change the queue.
            std::string next = std::move(self->queue_.front());
            self->queue_.pop_front();
            co_await asio::async_write(*self->tls_, asio::buffer(next),
                                       asio::redirect_error(use_awaitable, ec));
        }
        self->writing_ = false;
        if (ec) {
            // After a failed write the stream may have stopped in the middle of a frame, so the
            // frames still waiting are dropped.
            self->queue_.clear();
            self->log_.debug("[UDP] " + self->label_ + ": cannot send: " + ec.message());
        }
    }

    // Takes raw bytes through the transport's decoder into received, then cuts whole frames off
    // its front. Both steps keep leftovers between rounds, as a read may end anywhere inside a
    // frame.
    static awaitable<void> read_answers(std::shared_ptr<TrojanUpstream> self) {
        std::vector<char> buffer(max_datagram);
        std::string received;
        // Bytes that came with the transport's handshake go first. The first round reads from the
        // network just when there were none.
        std::string arrived = std::move(self->ahead_);
        for (;;) {
            if (arrived.empty()) {
                boost::system::error_code ec;
                auto n = co_await self->tls_->async_read_some(
                    asio::buffer(buffer), asio::redirect_error(use_awaitable, ec));
                if (ec)
                    co_return;
                arrived.assign(buffer.data(), n);
            }
            if (!self->transport_)
                received += arrived;
            else if (!self->transport_->decode(arrived, received)) {
                self->log_.warning("[UDP] " + self->transport_->error());
                self->close();
                co_return;
            } else if (self->transport_->output_waiting()) {
                // The codec has bytes of its own to send back. They go through the same queue as
                // the datagrams, so they cannot cut into a frame being written.
                std::string answers;
                self->transport_->take_output(answers);
                self->queue_.push_back(std::move(answers));
                // Spawned instead of awaited, so that reading goes on while the write waits for
                // the server.
                if (!self->writing_)
                    asio::co_spawn(self->tls_->get_executor(), write_queue(self), asio::detached);
            }
            arrived.clear();
            // One read can hold several frames. With 250 bytes received and two frames of 100,
            // consumed reaches 200, and the last 50 bytes stay for the next round.
            std::size_t consumed = 0;
            for (;;) {
                auto frame =
                    wire::trojan::read_udp_frame(std::string_view(received).substr(consumed));
                if (frame.status == wire::trojan::Status::Incomplete)
                    break;
                // The stream has no marker to search for after a bad frame, so the start of the
                // next one is unknown and the connection is given up.
                if (frame.status != wire::trojan::Status::Complete) {
                    self->log_.warning(
                        self->label_ +
                        ": a malformed UDP frame arrived; the association is closed");
                    self->close();
                    co_return;
                }
                self->deliver_(frame.source, frame.payload);
                consumed += frame.size;
            }
            received.erase(0, consumed);
            // Checked after the frames are delivered, so data that came together with the
            // transport's end still reaches the client.
            if (self->transport_ && self->transport_->ended()) {
                self->close();
                co_return;
            }
        }
    }

    std::unique_ptr<TlsStream> tls_;
    std::unique_ptr<StreamCodec> transport_; // none over plain TLS
    std::string ahead_;                      // sent by the server with its transport's handshake
    std::string label_;
    LogHub& log_;
    Deliver deliver_;
    // Frames ready for the TLS stream, already wrapped by the transport when there is one.
    std::deque<std::string> queue_;
    bool writing_ = false;
};

// Connects, opens the transport, sends the trojan request and then starts the reader. Failures up
// to that point throw to the caller, unlike those of later datagrams.
awaitable<std::shared_ptr<UdpUpstream>> open_trojan_upstream(const NodeSpec& node, bool ipv6,
                                                             Deadline deadline, LogHub& log,
                                                             UdpUpstream::Deliver deliver) {
    auto tls = co_await open_node_tls(node, ipv6, deadline);
    // The association's own address is not used: every frame names its destination.
    auto request =
        wire::trojan::encode_request(wire::trojan::password_hash(node.password.value_or("")),
                                     wire::trojan::Command::UdpAssociate, {"0.0.0.0", 0});
    // Bounds the transport's handshake and the request's write. It is lifted again below, because
    // an association may stay idle for long and the expiry would end its reads.
    tls->next_layer().expires_at(deadline);
    // A view into the request, which must outlive it. The transport may take the front as early
    // data: if it takes 40 of 68 bytes, the remaining 28 are framed and written below.
    std::string_view opening = *request;
    TransportOpened transport = co_await open_transport(*tls, node, opening, node_label(node));
    std::string framed(opening);
    if (transport.codec) {
        framed.clear();
        transport.codec->encode(opening, framed);
    }
    boost::system::error_code ec;
    co_await asio::async_write(*tls, asio::buffer(framed), asio::redirect_error(use_awaitable, ec));
    tls->next_layer().expires_never();
    if (ec)
        throw OutboundError(OutboundFailure::Upstream,
                            node_label(node) + " UDP request: " + ec.message());
    auto upstream = std::make_shared<TrojanUpstream>(std::move(tls), std::move(transport), node,
                                                     log, std::move(deliver));
    upstream->start();
    co_return upstream;
}

// Datagrams to each destination in a vmess or vless connection of their own,
// one datagram per frame; the connection opens with the first datagram.
class PerDestinationUpstream : public UdpUpstream,
                               public std::enable_shared_from_this<PerDestinationUpstream> {
public:
    // The node is copied because connections are opened later, when the caller's reference may be
    // gone.
    PerDestinationUpstream(const NodeSpec& node, bool ipv6, LogHub& log, Deliver deliver)
        : node_(node), label_(node_label(node)), ipv6_(ipv6), log_(log),
          deliver_(std::move(deliver)) {}

    // The flag is for a send still waiting for its connection to open: that leg is not in the map
    // yet, so the loop cannot close it. Aborted reads finish later from the executor, so forget
    // does not change the map during the loop.
    void close() override {
        closed_ = true;
        for (auto& [key, leg] : legs_)
            leg->close();
        legs_.clear();
    }

    awaitable<void> send(Destination destination, std::string payload) override {
        // Keeps the object alive across the waits below, and gives the reader its reference.
        auto self = shared_from_this();
        auto key = destination.text();
        auto found = legs_.find(key);
        if (found == legs_.end()) {
            std::shared_ptr<Leg> leg;
            try {
                auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                // Opening suspends this coroutine, so the upstream may have been closed by the
                // time it resumes.
                PacketLeg opened = co_await open_packet_leg(node_, destination, ipv6_, deadline);
                leg = std::make_shared<Leg>(destination, std::move(opened));
            } catch (const OutboundError& error) {
                log_.warning(std::string("[UDP] ") + error.what());
                co_return;
            }
            if (closed_) {
                leg->close();
                co_return;
            }
            found = legs_.emplace(key, leg).first;
            asio::co_spawn(leg->channel.get_executor(), read_answers(self, leg), asio::detached);
        }
        // A copy of the pointer, not the iterator, is kept for the write: the entry may be erased
        // while the write is pending.
        std::shared_ptr<Leg> leg = found->second;
        std::string sealed;
        if (!leg->codec->encode_packet(payload, sealed)) {
            log_.debug("[UDP] " + label_ + ": a datagram of " + std::to_string(payload.size()) +
                       " bytes to " + key + " does not fit in a frame and was dropped");
            co_return;
        }
        boost::system::error_code ec;
        co_await asio::async_write(leg->channel, asio::buffer(sealed),
                                   asio::redirect_error(use_awaitable, ec));
        if (ec) {
            log_.debug("[UDP] " + label_ + ": cannot send to " + key + ": " + ec.message());
            // A failed write removes the leg, and the close inside also ends its reader.
            forget(leg);
        }
    }

private:
    // One connection and the codec that frames its datagrams. Answers are attributed to the
    // destination stored here.
    struct Leg {
        Leg(Destination to, PacketLeg opened)
            : destination(std::move(to)), channel(std::move(opened.stream)),
              codec(std::move(opened.codec)) {}
        void close() {
            boost::system::error_code ignored;
            channel.lowest_layer().close(ignored);
        }
        Destination destination;
        OutboundChannel channel;
        std::unique_ptr<PacketCodec> codec;
    };

    // A leg that ended: the next datagram to its destination opens a new one.
    void forget(const std::shared_ptr<Leg>& leg) {
        // The pointer is compared as well as the key: an old leg's reader may end after a new leg
        // took over the same destination, and must not remove it.
        leg->close();
        auto found = legs_.find(leg->destination.text());
        if (found != legs_.end() && found->second == leg)
            legs_.erase(found);
    }

    // Holds both the upstream and the leg, so a leg erased from the map stays valid until its read
    // has ended.
    static awaitable<void> read_answers(std::shared_ptr<PerDestinationUpstream> self,
                                        std::shared_ptr<Leg> leg) {
        std::vector<char> buffer(max_datagram);
        std::vector<std::string> datagrams;
        for (;;) {
            boost::system::error_code ec;
            auto n = co_await leg->channel.async_read_some(asio::buffer(buffer),
                                                           asio::redirect_error(use_awaitable, ec));
            if (ec)
                break;
            datagrams.clear();
            bool intact = leg->codec->decode_packets(std::string_view(buffer.data(), n), datagrams);
            // Datagrams decoded ahead of a broken frame are delivered before the leg is dropped.
            for (const auto& datagram : datagrams)
                self->deliver_(leg->destination, datagram);
            if (!intact) {
                self->log_.warning("[UDP] " + leg->codec->error());
                break;
            }
        }
        self->forget(leg);
    }

    NodeSpec node_;
    std::string label_;
    bool ipv6_;
    LogHub& log_;
    Deliver deliver_;
    std::map<std::string, std::shared_ptr<Leg>> legs_;
    bool closed_ = false;
};

} // namespace

// Direct, Shadowsocks, SOCKS5 and trojan do their setup here, so its errors throw to the caller. A
// vmess or vless node connects on the first send, where a failure is logged.
awaitable<std::shared_ptr<UdpUpstream>> open_udp_upstream(const NodeSpec& node, bool ipv6,
                                                          Deadline deadline, LogHub& log,
                                                          UdpUpstream::Deliver deliver) {
    auto executor = co_await asio::this_coro::executor;
    udp::socket socket(executor);
    // Their datagrams go to the node straight, which would bypass the dialer.
    if (node.via && (node.kind == NodeKind::Shadowsocks || node.kind == NodeKind::Socks5))
        throw OutboundError(OutboundFailure::General,
                            node_label(node) + " relays no UDP: its datagrams would not pass "
                                               "through its dialer-proxy");
    switch (node.kind) {
    case NodeKind::Direct: {
        // One socket for both families where the system has IPv6.
        boost::system::error_code ec;
        socket.open(udp::v6(), ec);
        if (!ec)
            socket.set_option(asio::ip::v6_only(false), ec);
        // True when both the IPv6 open and the switch to dual-stack worked. The upstream needs to
        // know, since IPv4 destinations must then be written as mapped addresses.
        bool dual_stack = !ec;
        if (!dual_stack) {
            // The open may have worked and just the option failed; a socket that is still open
            // cannot be opened again for IPv4.
            socket.close(ec);
            socket.open(udp::v4());
        }
        mark_outbound_socket(socket.native_handle());
        auto upstream = std::make_shared<DirectUpstream>(std::move(socket), log, std::move(deliver),
                                                         ipv6, dual_stack);
        // This socket is already open, so its reader starts now; send_to starts it for the other
        // socket upstreams.
        upstream->start();
        co_return upstream;
    }
    case NodeKind::Shadowsocks: {
        if (!node.udp)
            break;
        Destination address{node.server, node.port};
        // Resolved once for the upstream's lifetime, and answers are later compared with this
        // endpoint.
        udp::endpoint server = co_await resolve_udp(address, ipv6, deadline);
        auto upstream = std::make_shared<ShadowsocksUpstream>(std::move(socket), log,
                                                              std::move(deliver), node, server);
        co_return upstream;
    }
    case NodeKind::Socks5: {
        if (!node.udp)
            break;
        Socks5UdpRelay relay = co_await open_socks5_udp_relay(node, ipv6, deadline);
        auto upstream = std::make_shared<Socks5Upstream>(std::move(socket), log, std::move(deliver),
                                                         std::move(relay));
        co_return upstream;
    }
    case NodeKind::Trojan: {
        if (!node.udp)
            break;
        std::shared_ptr<UdpUpstream> upstream =
            co_await open_trojan_upstream(node, ipv6, deadline, log, std::move(deliver));
        co_return upstream;
    }
    case NodeKind::Vmess:
    case NodeKind::Vless: {
        if (!node.udp)
            break;
        std::shared_ptr<UdpUpstream> upstream =
            std::make_shared<PerDestinationUpstream>(node, ipv6, log, std::move(deliver));
        co_return upstream;
    }
    case NodeKind::Reject:
        throw OutboundError(OutboundFailure::Rejected, "rejected by the rules");
    case NodeKind::Http:
        break;
    }
    // Reached by HTTP nodes and by the proxy kinds whose entry does not enable UDP.
    throw OutboundError(OutboundFailure::General,
                        node_label(node) + " does not relay UDP (its profile entry has no "
                                           "'udp: true', or its kind cannot)");
}

} // namespace vortan
