/*
 * Carries one proxy client from its first bytes to the relay. A session reads with ensure() and
 * buffered(), answers with send(), lets connect_to() route and open the upstream, and ends with
 * tunnel(). connect_to() leaves its results in outbound_, listed_ and failure_ for the later
 * calls, so tunnel() may run only after it returned true. Once tunnel() has started, stream_ no
 * longer owns the client's socket.
 */
#include "inbound/inbound_connection.h"

#include "core.h"
#include "inbound/lan_guard.h"
#include "relay/relay.h"

#include <algorithm>

namespace vortan {

namespace {

// The destination's address when this side knows it: a literal, or where a
// DIRECT leg connected.
std::string address_of(const Destination& destination, const NodeSpec& node,
                       const OutboundStream& outbound) {
    if (auto literal = literal_address(destination.host); !literal.empty())
        return literal;
    // Only on a DIRECT leg is the socket's remote end the destination itself; through another node
    // it would be that node's address, so the result stays empty.
    if (node.kind != NodeKind::Direct || !outbound.socket.is_open())
        return {};
    boost::system::error_code ec;
    auto endpoint = outbound.socket.remote_endpoint(ec);
    return ec ? std::string() : endpoint.address().to_string();
}

} // namespace

InboundConnection::InboundConnection(Core& core, tcp::socket socket)
    : core_(core), stream_(std::move(socket)),
      counted_(core.count_connection(stream_.get_executor())) {
    boost::system::error_code ec;
    auto endpoint = stream_.socket().remote_endpoint(ec);
    // A client that has already gone has no readable endpoint: it shows as "?" and counts as a LAN
    // client, so the stricter DIRECT check applies.
    peer_ = ec ? "?" : Destination{endpoint.address().to_string(), endpoint.port()}.text();
    lan_client_ = ec || is_lan_client(endpoint.address());
}

// The view points into buffer_ and is invalid after the next ensure() or consume(), so callers
// take it anew each time.
std::string_view InboundConnection::buffered() const {
    return {static_cast<const char*>(buffer_.data().data()), buffer_.size()};
}

awaitable<bool> InboundConnection::ensure(std::size_t size) {
    boost::system::error_code ec;
    while (buffer_.size() < size) {
        // One read may bring more than was asked for, and the surplus stays buffered. With 1 byte
        // held and size 2, up to 1024 bytes are read and the loop ends after the first.
        auto n =
            co_await stream_.async_read_some(buffer_.prepare(std::max<std::size_t>(size, 1024)),
                                             asio::redirect_error(use_awaitable, ec));
        if (ec)
            co_return false;
        buffer_.commit(n);
    }
    co_return true;
}

// `data` is taken by value so that the bytes live in this coroutine's frame until the write
// completes.
awaitable<bool> InboundConnection::send(std::string data) {
    boost::system::error_code ec;
    co_await asio::async_write(stream_, asio::buffer(data),
                               asio::redirect_error(use_awaitable, ec));
    if (ec) {
        core_.log().debug("[" + peer_ + "] cannot answer the client: " + ec.message());
        stream_.close();
        co_return false;
    }
    co_return true;
}

awaitable<bool> InboundConnection::connect_to(Destination destination, std::string protocol,
                                              Opening opening) {
    // Built before the LAN check may replace the destination, so the log shows what the client
    // asked for.
    auto line = "[" + protocol + "] " + peer_ + " --> " + destination.text();
    std::string via;
    std::string error_text;
    bool connected = false;
    try {
        RouteDecision decision = co_await core_.route(destination);
        via = " match " + decision.rule + " using " + decision.chain;
        // One deadline covers both the LAN check's name lookup and the opening; the time routing
        // took is not counted.
        auto deadline = std::chrono::steady_clock::now() + core_.timeouts().connect;
        bool ipv6 = core_.settings().ipv6;
        if (decision.node.kind == NodeKind::Direct && lan_client_) {
            Destination allowed = co_await lan_direct_target(destination, peer_, ipv6, deadline);
            // From here on the host is the checked address, so opening does not look the name up
            // again and reach a different one.
            destination = std::move(allowed);
        }
        OutboundStream opened =
            co_await open_outbound(decision.node, destination, ipv6, deadline, opening);
        outbound_.emplace(std::move(opened));
        connected = true;
        listed_ = ConnectionInfo{"tcp",
                                 protocol,
                                 peer_,
                                 destination.host,
                                 address_of(destination, decision.node, *outbound_),
                                 destination.port,
                                 decision.rule_type,
                                 decision.rule_payload,
                                 decision.path};
    } catch (const OutboundError& error) {
        failure_ = error.failure();
        error_text = error.what();
    }
    // A rejection is a decision and is logged as information; other failures are warnings. `via`
    // is still empty when routing itself threw.
    if (connected)
        core_.log().info(line + via);
    else
        core_.log().log(failure_ == OutboundFailure::Rejected ? LogLevel::Info : LogLevel::Warning,
                        line + via + " failed: " + error_text);
    co_return connected;
}

awaitable<void> InboundConnection::tunnel() {
    OutboundStream outbound = std::move(*outbound_);
    outbound_.reset();
    // Copied before the consume below, which would invalidate the view. These bytes go to the
    // relay as the client's first data.
    std::string ahead(buffered());
    buffer_.consume(buffer_.size());
    // The handshake deadline set on the stream must not outlast the handshake.
    stream_.expires_never();
    tcp::socket client = stream_.release_socket();
    // Held here as well as in the context, so the connection stays listed and its byte counters
    // stay readable after the relay returns.
    auto tracked = list_connection();
    // A named local: GCC 12 would destroy a temporary of the co_await expression
    // twice, and the context holds a shared pointer.
    RelayContext context{core_.traffic(), core_.log(), core_.timeouts().idle, tracked};
    co_await relay(std::move(client), std::move(outbound), std::move(ahead), std::move(context));
    const auto& info = tracked->info();
    core_.log().debug("[" + info.inbound + "] " + peer_ + " --> " +
                      Destination{info.host, info.port}.text() + " ended after " +
                      std::to_string(tracked->up.load()) + " bytes up, " +
                      std::to_string(tracked->down.load()) + " down");
}

std::shared_ptr<TrackedConnection> InboundConnection::list_connection() {
    // Moves listed_ out, so each successful connect_to() allows one call.
    return core_.connections().add(std::move(listed_));
}

} // namespace vortan
