// An HTTP proxy client on an inbound port: CONNECT tunnels and absolute-form
// requests forwarded over kept-alive upstream connections.
#pragma once

#include "inbound/inbound_connection.h"

namespace vortan {

awaitable<void> serve_http_proxy(std::shared_ptr<InboundConnection> connection);

} // namespace vortan
