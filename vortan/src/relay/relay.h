// Moves bytes both ways between a client and its outbound until both sides end
// or nothing moves for the idle time. Plain legs go through the kernel
// (splice) where it can; encrypted legs through TLS and/or the node's codec.
#pragma once

#include "asio_prelude.h"
#include "log_hub.h"
#include "outbound/outbound.h"
#include "relay/connection_registry.h"
#include "relay/traffic_meter.h"

#include <chrono>
#include <memory>
#include <string>

namespace vortan {

struct RelayContext {
    TrafficMeter& meter;
    LogHub& log;
    std::chrono::steady_clock::duration idle_timeout;
    // Listed until the relay ends; may be null.
    std::shared_ptr<TrackedConnection> tracked{};
};

// The outbound's pending bytes reach the client first; `to_outbound` (what the
// client sent ahead of the tunnel) reaches the outbound first.
awaitable<void> relay(tcp::socket client, OutboundStream outbound, std::string to_outbound,
                      RelayContext context);

} // namespace vortan
