// Keeps clients from the LAN off this machine: through DIRECT they could
// otherwise reach services that listen on loopback only, the controller among them.
#pragma once

#include "asio_prelude.h"
#include "outbound/outbound.h"
#include "wire/destination.h"

namespace vortan {

// A client connecting from anywhere but loopback.
bool is_lan_client(const asio::ip::address& client);

// Loopback, the unspecified address, or an address of one of this machine's interfaces.
bool is_own_address(const asio::ip::address& address);

// The destination as an address a LAN client may reach DIRECT: its first
// resolved address that is not this machine's own. Throws OutboundError
// (Rejected, naming `client`) when every address is.
awaitable<Destination> lan_direct_target(Destination destination, std::string client, bool ipv6,
                                         Deadline deadline);

} // namespace vortan
