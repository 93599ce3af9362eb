/*
 * Resolves a destination and connects a TCP or UDP socket to it, with one template behind both
 * overloads. Failures come back in UpstreamConnect instead of being thrown.
 */
#include "upstream_connect.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string>

// GCC 12 with sanitizers misreads the frame allocator of Boost 1.74's coroutines.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace pelora::service {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;

namespace {

template <class Protocol>
asio::awaitable<UpstreamConnect> resolveAndConnect(typename Protocol::socket& upstream,
                                                   const vortan::Destination& destination) {
    UpstreamConnect outcome;
    typename Protocol::resolver resolver(upstream.get_executor());
    const auto endpoints =
        co_await resolver.async_resolve(destination.host, std::to_string(destination.port),
                                        asio::redirect_error(asio::use_awaitable, outcome.error));
    if (outcome.error)
        co_return outcome;
    // Set between the two steps, so a caller can tell a failed lookup from addresses that could
    // not be connected.
    outcome.resolved = true;
    // Tries the addresses in turn and overwrites the error with the final outcome. For UDP,
    // connecting just fixes the peer, so success does not show that anyone is listening.
    co_await asio::async_connect(upstream, endpoints,
                                 asio::redirect_error(asio::use_awaitable, outcome.error));
    co_return outcome;
}

} // namespace

asio::awaitable<UpstreamConnect> connectUpstream(tcp::socket& upstream,
                                                 const vortan::Destination& destination) {
    // Returns the awaitable unstarted; socket and destination are held by reference and must live
    // until it has been awaited.
    return resolveAndConnect<tcp>(upstream, destination);
}

asio::awaitable<UpstreamConnect> connectUpstream(udp::socket& upstream,
                                                 const vortan::Destination& destination) {
    return resolveAndConnect<udp>(upstream, destination);
}

} // namespace pelora::service
