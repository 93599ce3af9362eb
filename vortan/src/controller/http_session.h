// One controller connection: reads requests, answers them, or hands the
// connection to a WebSocket stream on upgrade.
#pragma once

#include "asio_prelude.h"

namespace vortan {

class Core;

awaitable<void> serve_controller_connection(Core& core, tcp::socket socket);

} // namespace vortan
