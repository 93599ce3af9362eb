// Routing: which node a destination goes through, by mode and rules.
#pragma once

#include "asio_prelude.h"
#include "outbound/outbound.h"
#include "routing/geoip.h"
#include "routing/proxy_set.h"
#include "settings.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vortan {

struct RouteDecision {
    NodeSpec node;
    std::string rule;  // the rule that matched, or the mode
    std::string chain; // the proxy names followed, for logs
    // For the connection list: the rule's type (or the mode) and its value,
    // and the names followed, first group to node.
    std::string rule_type;
    std::string rule_payload;
    std::vector<std::string> path;
};

struct RoutingTable {
    Mode mode = Mode::Rule;
    bool ipv6 = false;
    std::shared_ptr<ProxySet> proxies;
    std::shared_ptr<GeoIpDatabase> geoip;
};

class Router {
public:
    explicit Router(RoutingTable table) : table_(std::move(table)) {}

    // The table in use from the next decision on.
    void set_table(RoutingTable table);
    RoutingTable table() const;

    // Throws OutboundError when the chosen name leads to no usable node. A host
    // name is resolved (before `resolve_deadline`) only when a rule needs its address.
    awaitable<RouteDecision> route(const Destination& destination, Deadline resolve_deadline);

private:
    mutable std::mutex mutex_;
    RoutingTable table_;
};

} // namespace vortan
