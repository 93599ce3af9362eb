// While TUN mode sends the machine's traffic into its device, the core's own
// connections must go around it: their sockets carry a firewall mark that the
// routing rules send to the ordinary tables, and host names are resolved by
// TUN mode's resolver, whose queries carry the mark too. The system's resolver
// would ask through the device and get fake addresses back. Process-wide, as
// routes are.
#pragma once

#include "asio_prelude.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vortan {

struct TunBypass {
    std::uint32_t mark = 0;
    // All addresses of a name (IPv6 ones only when asked); throws OutboundError.
    std::function<awaitable<std::vector<asio::ip::address>>(
        std::string host, bool ipv6, std::chrono::steady_clock::time_point deadline)>
        resolve;
    // Gives a socket the mark for a core without the right to: the TUN helper
    // does it then. Empty: the core marks its sockets itself.
    std::function<void(int native_handle)> mark_socket;
};

// Nothing: connections and names go the ordinary way.
void set_tun_bypass(std::shared_ptr<const TunBypass> bypass);
std::shared_ptr<const TunBypass> tun_bypass();

// Gives an open socket the mark, when there is one.
void mark_outbound_socket(int native_handle);

} // namespace vortan
