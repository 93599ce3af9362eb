/*
 * Picks the node for a connection from the mode, the rules in their order and the current proxy
 * choices. route() works on its own copy of the table, so a set_table() during a name lookup
 * affects later decisions and not the one under way. The first matching rule decides, and its
 * target is followed to a node by ProxySet::resolve.
 */
#include "routing/router.h"

#include "ascii_case.h"
#include "routing/rule_matcher.h"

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
    // The copy's shared pointers keep the proxy set and the database alive across co_await, and
    // the mutex is not held while waiting.
    auto current = table();
    auto follow = [&](const std::string& name, const std::string& why, std::string type,
                      std::string payload) -> RouteDecision {
        auto resolved = current.proxies->resolve(name, destination.host);
        if (!resolved)
            throw OutboundError(OutboundFailure::General, "proxy '" + name + "' is unusable");
        RouteDecision decision;
        decision.node = resolved->node;
        decision.rule = why;
        decision.chain = resolved->chain;
        decision.rule_type = std::move(type);
        decision.rule_payload = std::move(payload);
        decision.path = std::move(resolved->path);
        return decision;
    };
    if (current.mode == Mode::Direct)
        co_return follow("DIRECT", "mode Direct", "Direct", "");
    if (current.mode == Mode::Global)
        co_return follow("GLOBAL", "mode Global", "Global", "");

    std::string host = ascii_lower(destination.host);
    boost::system::error_code ec;
    std::optional<asio::ip::address> address;
    if (auto literal = asio::ip::make_address(host, ec); !ec)
        address = literal;
    bool resolved = address.has_value();
    for (const auto& rule : current.proxies->rules()) {
        // A no_resolve rule starts no lookup itself, but it still sees an address that was literal
        // or that an earlier rule looked up.
        if (rule_needs_address(rule) && !resolved && !rule.no_resolve) {
            // Set before the attempt, so a failed lookup is not repeated for later rules; address
            // rules then do not match and the walk goes on.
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
            co_return follow(rule.target, rule.text, rule_type_name(rule.kind), rule.value);
    }
    co_return follow("DIRECT", "no rule matched", "Unmatched", "");
}

} // namespace vortan
