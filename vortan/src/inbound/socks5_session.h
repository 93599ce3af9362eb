// A SOCKS5 client on an inbound port: greeting, then CONNECT (a tunnel) or
// UDP ASSOCIATE (a relay for the client's datagrams while the connection lasts).
#pragma once

#include "inbound/inbound_connection.h"

namespace vortan {

awaitable<void> serve_socks5(std::shared_ptr<InboundConnection> connection);

} // namespace vortan
