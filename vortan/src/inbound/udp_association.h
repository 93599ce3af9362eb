// SOCKS5 UDP ASSOCIATE: a UDP port for one client's datagrams, each routed by
// the rules to DIRECT, an ss node or a socks5 node that relays UDP. It ends
// with the client's TCP connection or after a quiet spell.
#pragma once

#include "inbound/inbound_connection.h"

namespace vortan {

// Called after the request was read; answers it and serves the association.
awaitable<void> serve_udp_association(std::shared_ptr<InboundConnection> connection,
                                      Destination client_hint);

} // namespace vortan
