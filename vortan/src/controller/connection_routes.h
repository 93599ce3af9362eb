// /connections: the live proxy connections, listed and closed.
#pragma once

#include "controller/request_handler.h"

#include <nlohmann/json.hpp>
#include <string_view>

namespace vortan {

class Core;

// The totals through the proxy and every live connection; what GET answers
// and what the stream sends each second.
nlohmann::json connections_snapshot(Core& core);

// `rest` is what follows "/connections" in the path: empty or "/<id>".
ControllerResponse handle_connections(Core& core, const ControllerRequest& request,
                                      std::string_view rest);

} // namespace vortan
