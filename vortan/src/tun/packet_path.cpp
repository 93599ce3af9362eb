/*
 * Carries traffic between a TUN device and the core. One coroutine reads packets and sorts them:
 * TCP is readdressed and written back to the device so that the system's own stack delivers it to
 * a local listener, UDP goes through an upstream for each client and target, hijacked DNS is
 * answered here, and so are echo requests. The translation table joins the two halves of TCP,
 * since handle_tcp picks a port for a flow and accept finds the flow again by that port. A
 * shared_ptr must own the object before start, whose coroutines keep it alive; stop closes what
 * they wait on.
 */
#include "tun/packet_path.h"

#include "core.h"
#include "inbound/inbound_connection.h"
#include "outbound/udp_upstream.h"
#include "tun/asio_address.h"
#include "tun/dns_message.h"

#include <unistd.h>

namespace vortan::tun {

namespace {

std::string text_of(const Endpoint& endpoint) {
    return Destination{endpoint.address.text(), endpoint.port}.text();
}

// In seconds. A fake address can lose its name, and connections to it are then refused, so
// programs should ask again soon.
constexpr std::uint32_t fake_answer_ttl = 1;

} // namespace

// One client and target pair. It begins as opening and ends up with an upstream or as dropped. A
// dropped flow stays in the table until it is swept, so further datagrams are discarded without
// another attempt to open it.
struct PacketPath::UdpFlow {
    Endpoint client;
    Endpoint target;
    std::shared_ptr<UdpUpstream> upstream;
    std::vector<std::string> waiting; // datagrams sent while the upstream opens
    bool opening = true;
    bool dropped = false;
    std::chrono::steady_clock::time_point used = std::chrono::steady_clock::now();
};

PacketPath::PacketPath(Core& core, asio::any_io_executor executor, PacketPathConfig config,
                       std::shared_ptr<FakeIpPool> pool, std::shared_ptr<DnsClient> dns)
    : core_(core), config_(std::move(config)), pool_(std::move(pool)), dns_(std::move(dns)),
      device_(executor, config_.device_fd), listener_v4_(executor), listener_v6_(executor),
      sweep_timer_(executor) {}

void PacketPath::start() {
    auto bind = [](tcp::acceptor& listener, const IpAddress& address, Endpoint& bound) {
        // Port 0 lets the system pick a free port; the one it picked is read back into `bound`,
        // because handle_tcp has to address packets to it.
        tcp::endpoint endpoint(to_asio(address), 0);
        listener.open(endpoint.protocol());
        listener.set_option(asio::socket_base::reuse_address(true));
        listener.bind(endpoint);
        listener.listen(asio::socket_base::max_listen_connections);
        bound = Endpoint{address, listener.local_endpoint().port()};
    };
    try {
        // IPv4 is required, so a failure here ends start. A failed IPv6 listener only leaves
        // listening_v6_ with port 0, which handle_tcp takes as a reason to refuse.
        bind(listener_v4_, pool_->device_address(), listening_v4_);
    } catch (const boost::system::system_error& error) {
        throw std::runtime_error("cannot listen on the TUN device's address " +
                                 pool_->device_address().text() + ": " + error.what());
    }
    try {
        bind(listener_v6_, config_.device_v6, listening_v6_);
    } catch (const boost::system::system_error& error) {
        // Without IPv6 on this system there is no IPv6 traffic to serve either.
        core_.log().warning("TUN: no IPv6 listener: " + std::string(error.what()));
        boost::system::error_code ignored;
        // The socket may have been opened before bind failed; closing it makes the is_open test
        // below skip its accept loop.
        listener_v6_.close(ignored);
    }
    // Each coroutine holds its own reference, which also keeps alive the listeners that accept
    // takes by reference.
    auto self = shared_from_this();
    asio::co_spawn(device_.get_executor(), read_device(self), asio::detached);
    asio::co_spawn(device_.get_executor(), accept(self, listener_v4_), asio::detached);
    if (listener_v6_.is_open())
        asio::co_spawn(device_.get_executor(), accept(self, listener_v6_), asio::detached);
    asio::co_spawn(device_.get_executor(), sweep_udp_flows(self), asio::detached);
}

// Closing the device and listeners ends the read and accept loops, and the cancelled timer wakes
// the sweep, which then returns. Work that finishes later finds the device closed and writes
// nothing.
void PacketPath::stop() {
    boost::system::error_code ignored;
    device_.close(ignored);
    listener_v4_.close(ignored);
    listener_v6_.close(ignored);
    sweep_timer_.cancel();
    for (auto& [key, flow] : udp_flows_)
        if (flow->upstream)
            flow->upstream->close();
    udp_flows_.clear();
}

awaitable<void> PacketPath::read_device(std::shared_ptr<PacketPath> self) {
    // One read gives one packet, and the next read reuses the buffer, so whatever outlives handle
    // must take a copy.
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
        boost::system::error_code ec;
        auto n = co_await self->device_.async_read_some(asio::buffer(buffer),
                                                        asio::redirect_error(use_awaitable, ec));
        if (ec == asio::error::operation_aborted || !self->device_.is_open())
            co_return;
        if (ec) {
            self->core_.log().error("TUN: reading the device failed: " + ec.message());
            co_return;
        }
        self->handle(std::span(buffer.data(), n));
    }
}

void PacketPath::handle(std::span<std::uint8_t> bytes) {
    Packet packet = parse_packet(bytes);
    if (packet.status != PacketStatus::Ok)
        return; // fragments, foreign protocols and damage are dropped, as a router would
    switch (packet.protocol) {
    case protocol::tcp:
        handle_tcp(packet, bytes);
        return;
    case protocol::udp:
        handle_udp(packet, bytes);
        return;
    default:
        // Only ICMP and ICMPv6 get here, as the parser gives no other protocol an Ok status. The
        // reply is made whatever the destination, so a ping says nothing about whether the target
        // is up.
        if (checksums_valid(packet, bytes)) {
            auto reply = build_echo_reply(packet, bytes);
            if (!reply.empty())
                write_packet(reply);
        }
    }
}

// Sees both directions of a connection. A segment from client C:5000 to target T:443 leaves as
// relay:40001 to the listener, if 40001 is the port the table gives; the listener's answer to
// relay:40001 leaves as T:443 to C:5000. Neither end sees the other's real address.
void PacketPath::handle_tcp(const Packet& packet, std::span<std::uint8_t> bytes) {
    const bool v6 = packet.source.v6;
    const Endpoint& listening = v6 ? listening_v6_ : listening_v4_;
    const IpAddress relay = v6 ? config_.relay_v6 : pool_->relay_address();
    auto now = std::chrono::steady_clock::now();
    if (packet.source_endpoint() == listening && packet.destination == relay) {
        // The listener's answer, back to the program as if from its target.
        auto flow = nat_.flow_at(packet.destination_port, now);
        if (flow)
            rewrite_endpoints(packet, bytes, flow->target, flow->client);
        if (flow)
            write_packet(bytes.first(packet.size));
        return;
    }
    // SYN without ACK is a client's first segment; port_for is told so, because later segments
    // belong to a connection that should already be known.
    bool opening = (packet.tcp_flags & (tcp_flag::syn | tcp_flag::ack)) == tcp_flag::syn;
    // IPv6 off: its connections are refused here rather than left to leak.
    std::optional<std::uint16_t> port;
    if ((!v6 || config_.ipv6) && listening.port != 0)
        port =
            nat_.port_for({packet.source_endpoint(), packet.destination_endpoint()}, opening, now);
    if (!port) {
        // A reset must not be answered with a reset, or two sides could go on answering each
        // other.
        if (!(packet.tcp_flags & tcp_flag::rst))
            write_packet(build_tcp_reset(packet, bytes));
        return;
    }
    rewrite_endpoints(packet, bytes, {relay, *port}, listening);
    // Cut to the packet's own length, so padding from the read isn't sent on.
    write_packet(bytes.first(packet.size));
}

awaitable<void> PacketPath::accept(std::shared_ptr<PacketPath> self, tcp::acceptor& listener) {
    for (;;) {
        boost::system::error_code ec;
        // The socket is created on the executor the core supplies, and serve is later spawned on
        // that same executor rather than the device's.
        auto socket = co_await listener.async_accept(self->core_.connection_executor(),
                                                     asio::redirect_error(use_awaitable, ec));
        if (!listener.is_open())
            co_return;
        if (ec)
            continue;
        // This fails if the peer has already gone, and `peer` then means nothing; `ec` is tested
        // below before the table is asked.
        auto peer = socket.remote_endpoint(ec);
        // Only connections the translation made come from the relay address.
        std::optional<TcpFlow> flow;
        auto relay = peer.address().is_v4() ? self->pool_->relay_address() : self->config_.relay_v6;
        // The peer's port is the one handle_tcp wrote into the segment, so it leads back to the
        // address the client really asked for.
        if (!ec && peer.address() == to_asio(relay))
            flow = self->nat_.flow_at(peer.port(), std::chrono::steady_clock::now());
        if (!flow)
            continue; // not one of ours: closed as it goes
        auto destination = self->destination_of(flow->target);
        if (!destination) {
            self->core_.log().info("[TUN] " + text_of(flow->client) + " --> " +
                                   text_of(flow->target) +
                                   " refused: no name is mapped to this fake address any more");
            continue;
        }
        // The session keeps nothing of the path, which may go while it runs.
        auto executor = socket.get_executor();
        asio::co_spawn(executor, serve(self->core_, std::move(socket), *destination),
                       asio::detached);
    }
}

// Takes the destination by value, since the caller's copy is gone before this coroutine ends. The
// shared connection lives in the coroutine's frame for as long as the tunnel runs.
awaitable<void> PacketPath::serve(Core& core, tcp::socket socket, Destination destination) {
    auto connection = std::make_shared<InboundConnection>(core, std::move(socket));
    bool connected = co_await connection->connect_to(destination, "TUN");
    if (connected)
        co_await connection->tunnel();
}

// Turns a fake address back into its name, because the address means nothing outside this pool.
// Other addresses pass through as text. Empty means a fake address whose name is gone, and callers
// must not go on to connect to it.
std::optional<Destination> PacketPath::destination_of(const Endpoint& target) const {
    if (pool_->contains(target.address)) {
        auto name = pool_->name_for(target.address);
        if (!name)
            return std::nullopt;
        return Destination{*name, target.port};
    }
    return Destination{target.address.text(), target.port};
}

// An empty configured address matches any server on that port. The rest compare as text, so they
// must be spelled exactly as IpAddress::text writes them.
bool PacketPath::hijacked(const Endpoint& destination) const {
    for (const auto& target : config_.dns_hijack)
        if (target.port == destination.port &&
            (target.address.empty() || target.address == destination.address.text()))
            return true;
    return false;
}

void PacketPath::handle_udp(const Packet& packet, std::span<std::uint8_t> bytes) {
    // The payload leaves without its old checksum, so damage has to be caught here. TCP needs no
    // such test, because adjusting a wrong checksum leaves it wrong for the receiver to notice.
    if (!checksums_valid(packet, bytes))
        return;
    // Tested before the IPv6 switch, so hijacked DNS over IPv6 is answered even with IPv6 off.
    if (hijacked(packet.destination_endpoint())) {
        // The coroutine may still run when the read buffer holds another packet. The copy starts
        // at byte 0, so the offsets in `packet` fit it too, and ends without padding.
        std::vector<std::uint8_t> copy(bytes.begin(), bytes.begin() + packet.size);
        asio::co_spawn(device_.get_executor(),
                       answer_dns(shared_from_this(), packet, std::move(copy)), asio::detached);
        return;
    }
    if (packet.source.v6 && !config_.ipv6)
        return;
    std::string payload(bytes.begin() + packet.payload_offset, bytes.begin() + packet.size);
    // Both ends make the key: one client socket talking to two servers has two flows, and each
    // answer can carry the right source.
    auto key = std::make_pair(packet.source_endpoint(), packet.destination_endpoint());
    auto& flow = udp_flows_[key];
    if (!flow) {
        flow = std::make_shared<UdpFlow>();
        flow->client = key.first;
        flow->target = key.second;
        // The first datagram is queued like later ones and goes out once the upstream is open.
        flow->waiting.push_back(std::move(payload));
        asio::co_spawn(device_.get_executor(), open_udp_flow(shared_from_this(), flow),
                       asio::detached);
        return;
    }
    flow->used = std::chrono::steady_clock::now();
    if (flow->opening) {
        // Bounds the memory a slow opening can take: with 64 waiting, the next datagram is
        // dropped, which UDP allows.
        if (flow->waiting.size() < 64)
            flow->waiting.push_back(std::move(payload));
        return;
    }
    if (flow->dropped || !flow->upstream)
        return;
    core_.traffic().up += payload.size();
    // Looked up for each datagram, since a fake address may lose its name while the flow lives.
    auto destination = destination_of(flow->target);
    if (destination)
        asio::co_spawn(device_.get_executor(),
                       flow->upstream->send(*destination, std::move(payload)), asio::detached);
}

awaitable<void> PacketPath::open_udp_flow(std::shared_ptr<PacketPath> self,
                                          std::shared_ptr<UdpFlow> flow) {
    auto& core = self->core_;
    auto destination = self->destination_of(flow->target);
    auto line = "[TUN UDP] " + text_of(flow->client) + " --> " +
                (destination ? destination->text() : text_of(flow->target));
    try {
        // Thrown so that a missing name takes the same path as a refusal by the core: the flow is
        // dropped and the line is logged as Info, not Warning.
        if (!destination)
            throw OutboundError(OutboundFailure::Rejected,
                                "a fake address no name is mapped to any more");
        RouteDecision decision = co_await core.route(*destination);
        // Taken after routing, so time spent there doesn't shorten the connect timeout.
        auto deadline = std::chrono::steady_clock::now() + core.timeouts().connect;
        // The flow owns the upstream and the upstream is given this callback, so a strong pointer
        // to the flow could form a cycle that never frees.
        std::weak_ptr<PacketPath> weak_path = self;
        std::weak_ptr<UdpFlow> weak_flow = flow;
        UdpUpstream::Deliver deliver = [weak_path, weak_flow](const Destination&,
                                                              std::string_view answer) {
            auto path = weak_path.lock();
            auto owner = weak_flow.lock();
            if (!path || !owner)
                return;
            owner->used = std::chrono::steady_clock::now();
            path->core_.traffic().down += answer.size();
            // The answer is sent as from the address the client used, even a fake one; the sender
            // reported by the upstream is ignored.
            auto packet = build_udp(
                owner->target, owner->client,
                std::span(reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size()));
            path->write_packet(packet);
        };
        std::shared_ptr<UdpUpstream> upstream = co_await open_udp_upstream(
            decision.node, self->config_.ipv6, deadline, core.log(), std::move(deliver));
        flow->upstream = upstream;
        core.log().info(line + " match " + decision.rule + " using " + decision.chain);
    } catch (const OutboundError& error) {
        flow->dropped = true;
        core.log().log(error.failure() == OutboundFailure::Rejected ? LogLevel::Info
                                                                    : LogLevel::Warning,
                       line + " failed: " + error.what());
    }
    // Must come before the early return: the sweep skips opening flows, so a dropped one would
    // otherwise stay in the table.
    flow->opening = false;
    auto waiting = std::move(flow->waiting);
    flow->waiting.clear();
    if (flow->dropped || !self->device_.is_open())
        co_return;
    // `destination` has a value here, since a missing one threw above and set `dropped`.
    for (auto& payload : waiting) {
        core.traffic().up += payload.size();
        co_await flow->upstream->send(*destination, std::move(payload));
    }
}

awaitable<void> PacketPath::sweep_udp_flows(std::shared_ptr<PacketPath> self) {
    for (;;) {
        auto idle = self->core_.timeouts().udp_idle;
        // Looks every 30 seconds, or more often for a shorter idle time. With an idle time of 300
        // seconds a flow goes roughly 300 to 330 seconds after its last use; with 10 it is checked
        // every 10.
        self->sweep_timer_.expires_after(
            std::min<std::chrono::steady_clock::duration>(idle, std::chrono::seconds(30)));
        boost::system::error_code ec;
        co_await self->sweep_timer_.async_wait(asio::redirect_error(use_awaitable, ec));
        if (ec || !self->device_.is_open())
            co_return;
        auto now = std::chrono::steady_clock::now();
        std::erase_if(self->udp_flows_, [&](auto& entry) {
            auto& flow = entry.second;
            if (flow->opening || now - flow->used < idle)
                return false;
            if (flow->upstream)
                flow->upstream->close();
            return true;
        });
    }
}

awaitable<void> PacketPath::answer_dns(std::shared_ptr<PacketPath> self, Packet packet,
                                       std::vector<std::uint8_t> bytes) {
    auto query = std::span<const std::uint8_t>(bytes).subspan(packet.payload_offset);
    auto question = dns::read_query(query);
    if (!question)
        co_return;
    std::vector<std::uint8_t> answer;
    // Class 1 is the Internet class. Other record types, such as MX, have no fake form and go to
    // the DNS client.
    bool fake = self->config_.fake_ip && question->klass == 1 &&
                (question->type == dns::type_a || question->type == dns::type_aaaa);
    if (fake) {
        std::vector<IpAddress> addresses;
        // Names get IPv4 fake addresses only; an empty AAAA answer sends
        // programs to the A record.
        if (question->type == dns::type_a)
            addresses.push_back(self->pool_->address_for(question->name));
        answer = dns::build_answer(query, *question, addresses, fake_answer_ttl);
    } else {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        answer = co_await self->dns_->exchange(
            std::vector<std::uint8_t>(query.begin(), query.end()), deadline);
        // An empty result stands for a failed exchange; an explicit error spares the program from
        // waiting for its own timeout.
        if (answer.empty())
            answer = dns::build_error(query, *question, dns::rcode_server_failure);
    }
    // The ends are swapped so that the answer seems to come from the server the program asked.
    self->write_packet(build_udp(packet.destination_endpoint(), packet.source_endpoint(), answer));
}

// Coroutines such as answer_dns can get here after stop has closed the device, hence the open
// check.
void PacketPath::write_packet(std::span<const std::uint8_t> bytes) {
    // One write is one packet; a full queue drops it, as a busy link would.
    if (!device_.is_open())
        return;
    auto written = ::write(device_.native_handle(), bytes.data(), bytes.size());
    // The result is set aside on purpose: nothing is retried here, as TCP resends by itself and
    // UDP allows loss.
    static_cast<void>(written);
}

} // namespace vortan::tun
