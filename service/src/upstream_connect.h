// How the demo nodes reach the destination their client named.
#pragma once

#include "wire/destination.h"

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
// clang-format off
#include <utility>
#include <boost/asio/awaitable.hpp>
// clang-format on
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

namespace pelora::service {

struct UpstreamConnect {
    boost::system::error_code error; // none once connected
    bool resolved = false;           // the name had addresses, whether or not one answered
};

// Resolves `destination` and connects `upstream` to the first of its addresses that answers.
boost::asio::awaitable<UpstreamConnect> connectUpstream(boost::asio::ip::tcp::socket& upstream,
                                                        const vortan::Destination& destination);
// The same for datagrams: `upstream` is opened and sends to the first address found.
boost::asio::awaitable<UpstreamConnect> connectUpstream(boost::asio::ip::udp::socket& upstream,
                                                        const vortan::Destination& destination);

} // namespace pelora::service
