// The controller's live streams over WebSocket: /traffic, /logs and /connections.
#pragma once

#include "asio_prelude.h"
#include "controller/request_handler.h"

namespace vortan {

class Core;

// Takes over an upgraded connection; `request` is the upgrade request.
awaitable<void> serve_websocket(Core& core, beast::tcp_stream stream, ControllerRequest request);

} // namespace vortan
