// Copies bytes both ways between a client and its outbound until both sides end
// or nothing moves for the idle time.
#pragma once

#include "asio_prelude.h"
#include "traffic_meter.h"

#include <chrono>
#include <string>

namespace vortan {

// `to_client` is sent to the client before anything read from the outbound.
awaitable<void> relay(tcp::socket client, tcp::socket outbound, std::string to_client,
                      TrafficMeter& meter, std::chrono::steady_clock::duration idle_timeout);

} // namespace vortan
