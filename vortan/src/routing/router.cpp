#include "routing/router.h"

#include "routing/rule_matcher.h"

#include <algorithm>
#include <cctype>

namespace vortan {

void Router::set_table(RoutingTable table) {
    std::lock_guard lock(mutex_);
    table_ = std::move(table);
}

RoutingTable Router::table() const {
    std::lock_guard lock(mutex_);
    return table_;
}

awaitable<RouteDecision> Router::route(const Destination& destination, Deadline resolve_deadline) {
    auto current = table();
    auto follow = [&](const std::string& name, const std::string& why) -> RouteDecision {
        auto resolved = current.proxies->resolve(name, destination.host);
        if (!resolved)
            throw OutboundError(OutboundFailure::General, "proxy '" + name + "' is unusable");
        return RouteDecision{resolved->node, why, resolved->chain};
    };
    if (current.mode == Mode::Direct)
        co_return follow("DIRECT", "mode Direct");
    if (current.mode == Mode::Global)
        co_return follow("GLOBAL", "mode Global");

    std::string host = destination.host;
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    boost::system::error_code ec;
    std::optional<asio::ip::address> address;
    if (auto literal = asio::ip::make_address(host, ec); !ec)
        address = literal;
    bool resolved = address.has_value();
    for (const auto& rule : current.proxies->rules()) {
        if (rule_needs_address(rule) && !resolved && !rule.no_resolve) {
            resolved = true;
            try {
                auto endpoints = co_await resolve_endpoints(host, destination.port, current.ipv6,
                                                            resolve_deadline);
                address = endpoints.front().address();
            } catch (const std::exception&) {
                address.reset();
            }
        }
        if (rule_matches(rule, host, address, current.geoip.get()))
            co_return follow(rule.target, rule.text);
    }
    co_return follow("DIRECT", "no rule matched");
}

} // namespace vortan
