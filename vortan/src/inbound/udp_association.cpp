/*
 * Relays one SOCKS5 client's UDP datagrams to the destinations they name and sends the answers
 * back with a SOCKS5 header. serve_udp_association() binds a port, answers the client over TCP and
 * runs a UdpAssociation. There read_client() passes each datagram to forward(), which sends it
 * through an open upstream or lets open_route() route it first, while upstreams return answers
 * through deliver(). The members have no lock, so these coroutines count on an executor that runs
 * one handler at a time. Whatever ends the association goes through close(), which stops the
 * remaining loops.
 */
#include "inbound/udp_association.h"

#include "core.h"
#include "inbound/lan_guard.h"
#include "outbound/udp_upstream.h"
#include "wire/socks5.h"

#include <algorithm>
#include <array>
#include <map>
#include <vector>

namespace vortan {

namespace {

namespace socks5 = wire::socks5;

// A UDP length field has 16 bits, so a buffer of this size holds any datagram whole.
constexpr std::size_t max_datagram = 65535;

// Must be owned by a shared_ptr before run(). The coroutines hold it strongly and finish after
// close(), while the callbacks kept by upstreams and list entries hold it weakly, since the
// association owns those and a strong pointer would be a cycle.
class UdpAssociation : public std::enable_shared_from_this<UdpAssociation> {
public:
    UdpAssociation(std::shared_ptr<InboundConnection> connection, udp::socket socket,
                   Destination client_hint)
        : connection_(std::move(connection)), core_(connection_->core()),
          socket_(std::move(socket)), idle_(socket_.get_executor()) {
        // If the client has already gone, the error leaves an unspecified address here, which
        // matches no real sender, so read_client() accepts nothing.
        boost::system::error_code ec;
        client_address_ = connection_->stream().socket().remote_endpoint(ec).address();
        // Port 0 means the client did not name its sending port. The first datagram from its
        // address then settles it in read_client().
        if (client_hint.port != 0)
            client_port_ = client_hint.port;
    }

    awaitable<void> run() {
        // Keeps the object alive until close() below has returned, even if both watchers have
        // ended by then.
        auto self = shared_from_this();
        auto executor = co_await asio::this_coro::executor;
        asio::co_spawn(executor, watch_control(self), asio::detached);
        asio::co_spawn(executor, watch_idle(self), asio::detached);
        co_await read_client();
        close();
    }

private:
    // Several paths may call this, one after another: a second call finds closed sockets and empty
    // maps and does nothing. Closing socket_ ends read_client(), cancelling idle_ wakes
    // watch_idle() to see the closed socket, and closing the TCP socket fails the read in
    // watch_control().
    void close() {
        boost::system::error_code ignored;
        socket_.close(ignored);
        idle_.cancel();
        connection_->stream().socket().close(ignored);
        for (auto& [name, upstream] : upstreams_)
            upstream->close();
        upstreams_.clear();
        for (auto& [destination, route] : routes_)
            route.listed.reset();
    }

    // Each routed destination is one entry of the connection list. Closing one
    // ends the association, the client's TCP connection with it: a single
    // destination of a UDP association has nothing of its own to close.
    void list_route(const Destination& destination, const RouteDecision& decision) {
        auto& route = routes_[destination.text()];
        route.listed = core_.connections().add(
            ConnectionInfo{"udp", "SOCKS5", connection_->peer(), destination.host,
                           literal_address(destination.host), destination.port, decision.rule_type,
                           decision.rule_payload, decision.path});
        // The close request is posted to the association's executor, so close() never runs in the
        // middle of another handler there, whichever thread asks for it.
        route.listed->set_closer([weak = weak_from_this(), executor = socket_.get_executor()] {
            asio::post(executor, [weak] {
                if (auto alive = weak.lock())
                    alive->close();
            });
        });
    }

    void touch() { last_activity_ = std::chrono::steady_clock::now(); }

    // The association lasts as long as the client's TCP connection.
    static awaitable<void> watch_control(std::shared_ptr<UdpAssociation> self) {
        // What the client sends on the TCP connection is read and dropped. Only the error that
        // ends the loop matters, be it the client hanging up or close() shutting the socket.
        std::array<char, 256> ignored;
        boost::system::error_code ec;
        auto& stream = self->connection_->stream();
        while (!ec)
            co_await stream.socket().async_read_some(asio::buffer(ignored),
                                                     asio::redirect_error(use_awaitable, ec));
        self->close();
    }

    static awaitable<void> watch_idle(std::shared_ptr<UdpAssociation> self) {
        // Traffic does not restart the timer: touch() only notes the time, and the loop works out
        // the rest when it wakes. With a limit of 60 s and the last datagram at second 40, the
        // wake at 60 sees 20 quiet seconds and waits again until 100.
        auto limit = self->core_.timeouts().udp_idle;
        boost::system::error_code ec;
        while (self->socket_.is_open()) {
            self->idle_.expires_at(self->last_activity_ + limit);
            co_await self->idle_.async_wait(asio::redirect_error(use_awaitable, ec));
            // A wake may come from close() cancelling the timer or from a wait that activity has
            // outdated, so both the socket and the elapsed time are checked again.
            if (self->socket_.is_open() &&
                std::chrono::steady_clock::now() - self->last_activity_ >= limit) {
                self->core_.log().debug("[UDP] " + self->connection_->peer() +
                                        " association ended after a quiet spell");
                self->close();
            }
        }
    }

    awaitable<void> read_client() {
        std::vector<char> buffer(max_datagram);
        for (;;) {
            udp::endpoint from;
            boost::system::error_code ec;
            auto n = co_await socket_.async_receive_from(asio::buffer(buffer), from,
                                                         asio::redirect_error(use_awaitable, ec));
            if (ec == asio::error::operation_aborted || !socket_.is_open())
                co_return;
            // Other receive errors concern a single datagram, for instance a notice that an
            // earlier send reached nobody on systems that report it here. The port stays in use.
            if (ec)
                continue;
            // Only the client that asked may use the port: it is no open relay.
            if (from.address() != client_address_ || (client_port_ && from.port() != *client_port_))
                continue;
            // From here on the port is fixed, even if this datagram turns out to be malformed, and
            // deliver() sends answers to this endpoint.
            client_port_ = from.port();
            client_ = from;
            std::string_view datagram(buffer.data(), n);
            auto read = socks5::read_udp_datagram(datagram);
            // Fragments are rare and optional to serve: dropped, as the protocol allows.
            if (read.status != socks5::Status::Complete || read.fragment != 0)
                continue;
            // Counted only after the checks, so strangers and malformed datagrams do not keep an
            // idle association alive.
            touch();
            // A copy of its own, because the payload may wait in a route's queue while the buffer
            // takes the next datagram.
            std::string payload(datagram.substr(read.header_size));
            co_await forward(read.destination, std::move(payload));
        }
    }

    // Datagrams to a routed destination go straight out. The first one starts
    // routing and opening its upstream on a coroutine of its own, so a slow node
    // holds up only its own destinations; datagrams arriving meanwhile wait.
    awaitable<void> forward(Destination destination, std::string payload) {
        // References into a std::map survive insertions, so other destinations may add routes
        // while this one is in use.
        auto& route = routes_[destination.text()];
        if (!route.node.empty()) {
            auto upstream = upstreams_.find(route.node);
            if (upstream != upstreams_.end()) {
                // An own pointer keeps the upstream alive if close() empties upstreams_ while the
                // send is suspended.
                std::shared_ptr<UdpUpstream> target = upstream->second;
                // Taken before the payload is moved away; only payload bytes are counted, not the
                // SOCKS5 header.
                auto size = payload.size();
                ByteTally sent(core_.traffic().up, route.listed ? &route.listed->up : nullptr);
                co_await target->send(std::move(destination), std::move(payload));
                sent += size;
                co_return;
            }
            // The node has no upstream in the map, so the route counts as unopened and is opened
            // again below.
            route.node.clear();
        }
        if (route.opening) {
            // The payload that started the opening is the first in the queue, so 15 more fit and
            // the rest are dropped, as UDP lets a sender expect.
            if (route.waiting.size() < max_waiting)
                route.waiting.push_back(std::move(payload));
            co_return;
        }
        // A route that failed is dropped until its back-off has passed.
        if (std::chrono::steady_clock::now() < route.retry_after)
            co_return;
        // Set before the coroutine starts, so the next datagram to this destination queues up
        // instead of starting a second opening.
        route.opening = true;
        route.waiting.push_back(std::move(payload));
        auto executor = co_await asio::this_coro::executor;
        asio::co_spawn(executor, open_route(shared_from_this(), std::move(destination)),
                       asio::detached);
    }

    static awaitable<void> open_route(std::shared_ptr<UdpAssociation> self,
                                      Destination destination) {
        auto& core = self->core_;
        auto line = "[UDP] " + self->connection_->peer() + " --> " + destination.text();
        std::string node_name;
        std::optional<RouteDecision> routed;
        try {
            RouteDecision decision = co_await core.route(destination);
            bool ipv6 = core.settings().ipv6;
            // One deadline, counted from the end of routing, for all the steps that follow.
            auto deadline = std::chrono::steady_clock::now() + core.timeouts().connect;
            if (decision.node.kind == NodeKind::Direct && is_lan_client(self->client_address_)) {
                [[maybe_unused]] Destination reachable = co_await lan_direct_target(
                    destination, self->connection_->peer(), ipv6, deadline);
            }
            // Upstreams are shared by node: ten destinations routed to the same node use one.
            if (!self->upstreams_.count(decision.node.name)) {
                UdpUpstream::Deliver deliver =
                    [weak = self->weak_from_this()](const Destination& source,
                                                    std::string_view answer) {
                        if (auto alive = weak.lock())
                            alive->deliver(source, answer);
                    };
                // The association may have closed during this wait. close() has then emptied
                // upstreams_ already and would not see a late entry, so the new upstream is closed
                // on the spot.
                std::shared_ptr<UdpUpstream> upstream = co_await open_udp_upstream(
                    decision.node, ipv6, deadline, core.log(), std::move(deliver));
                // Another destination may have opened the same node meanwhile.
                if (!self->socket_.is_open() ||
                    !self->upstreams_.emplace(decision.node.name, upstream).second)
                    upstream->close();
            }
            // Set only when every step above succeeded; an empty name is how the code below
            // recognises a failure.
            node_name = decision.node.name;
            core.log().info(line + " match " + decision.rule + " using " + decision.chain);
            routed = std::move(decision);
        } catch (const OutboundError& error) {
            // A rejection is the rules at work and not a fault, so it does not warn.
            core.log().log(error.failure() == OutboundFailure::Rejected ? LogLevel::Info
                                                                        : LogLevel::Warning,
                           line + " failed: " + error.what());
        }
        auto& route = self->routes_[destination.text()];
        route.opening = false;
        // Taken out of the route first. On a failure they are dropped with this local, and on
        // success forward() can use the route while they are being sent.
        auto waiting = std::move(route.waiting);
        route.waiting.clear();
        if (node_name.empty()) {
            // Each failure in a row doubles the pause up to the cap: 1, 2, 4, 8, 16, then 30 s,
            // because 32 is cut to 30. Datagrams arriving during the pause are dropped by
            // forward().
            route.retry_after = std::chrono::steady_clock::now() + route.backoff;
            route.backoff = std::min(route.backoff * 2, longest_backoff);
            co_return;
        }
        // Must precede the loop below, or forward() would not find the node and would start
        // another opening. New datagrams may now overtake the waiting ones, which UDP permits.
        route.node = node_name;
        route.backoff = first_backoff;
        // After close() a new list entry would have nobody left to reset it. routed has a value
        // here, as it is filled together with node_name.
        if (self->socket_.is_open())
            self->list_route(destination, *routed);
        for (auto& payload : waiting) {
            if (!self->socket_.is_open())
                break;
            co_await self->forward(destination, std::move(payload));
        }
    }

    void deliver(const Destination& source, std::string_view payload) {
        if (!client_ || !socket_.is_open())
            return;
        auto header = socks5::encode_udp_header(source);
        if (!header)
            return;
        touch();
        // The completion handler shares the datagram, so the bytes outlive this call and several
        // sends can be under way at once.
        auto datagram = std::make_shared<std::string>(*header);
        datagram->append(payload);
        // An answer may name a source the client never addressed in that form, such as an IP
        // address after a request by host name. It then counts in the total only, and find()
        // leaves no empty route behind.
        auto route = routes_.find(source.text());
        ByteTally delivered(core_.traffic().down, route != routes_.end() && route->second.listed
                                                      ? &route->second.listed->down
                                                      : nullptr);
        delivered += payload.size();
        socket_.async_send_to(asio::buffer(*datagram), *client_,
                              [datagram](boost::system::error_code, std::size_t) {});
    }

    std::shared_ptr<InboundConnection> connection_;
    Core& core_;
    udp::socket socket_;
    asio::steady_timer idle_;
    std::chrono::steady_clock::time_point last_activity_ = std::chrono::steady_clock::now();
    asio::ip::address client_address_;
    std::optional<std::uint16_t> client_port_;
    std::optional<udp::endpoint> client_;
    static constexpr std::size_t max_waiting = 16;
    static constexpr std::chrono::steady_clock::duration first_backoff = std::chrono::seconds(1);
    static constexpr std::chrono::steady_clock::duration longest_backoff = std::chrono::seconds(30);
    // A route is untouched, opening, open (node set) or pausing after a failure (retry_after
    // ahead). The default retry_after lies in the past, so a first datagram opens at once.
    struct Route {
        std::string node; // empty until routed and opened
        bool opening = false;
        std::vector<std::string> waiting;
        std::chrono::steady_clock::time_point retry_after{};
        std::chrono::steady_clock::duration backoff = first_backoff;
        std::shared_ptr<TrackedConnection> listed;
    };
    // By destination text, for the life of the association.
    std::map<std::string, Route> routes_;
    // By node name; close() is the one place that takes entries out.
    std::map<std::string, std::shared_ptr<UdpUpstream>> upstreams_;
};

} // namespace

awaitable<void> serve_udp_association(std::shared_ptr<InboundConnection> connection,
                                      Destination client_hint) {
    auto& core = connection->core();
    boost::system::error_code ec;
    // The UDP port is bound to the address the client reached over TCP, since that is one it can
    // send to. Each step runs only if the one before succeeded, so ec keeps the first error.
    auto local = connection->stream().socket().local_endpoint(ec);
    udp::socket socket(co_await asio::this_coro::executor);
    if (!ec)
        socket.open(local.protocol() == tcp::v4() ? udp::v4() : udp::v6(), ec);
    if (!ec)
        socket.bind(udp::endpoint(local.address(), 0), ec);
    if (ec) {
        core.log().warning("[UDP] cannot open a UDP port for " + connection->peer() + ": " +
                           ec.message());
        std::string failure = socks5::encode_reply(socks5::Reply::GeneralFailure, {"0.0.0.0", 0});
        co_await connection->send(std::move(failure));
        co_return;
    }
    // The bind asked for port 0, so the system chose one and the real number has to be read back
    // for the reply.
    auto bound = socket.local_endpoint();
    std::string success =
        socks5::encode_reply(socks5::Reply::Succeeded, {bound.address().to_string(), bound.port()});
    bool answered = co_await connection->send(std::move(success));
    if (!answered)
        co_return;
    // No deadline may cut the control connection, which has to last as long as the association;
    // watch_idle() sets the limit instead.
    connection->stream().expires_never();
    core.log().info("[UDP] " + connection->peer() + " associated on " +
                    Destination{bound.address().to_string(), bound.port()}.text());
    auto association = std::make_shared<UdpAssociation>(connection, std::move(socket), client_hint);
    co_await association->run();
}

} // namespace vortan
