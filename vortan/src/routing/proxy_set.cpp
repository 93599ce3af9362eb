/*
 * Keeps one map from name to node or group and answers from it which node a name currently leads
 * to. The constructor fills the map from the profile; afterwards only the current choices and
 * delay histories in it change. record_delay stores a test result and lets the automatic groups
 * choose again, select sets the choice of a selector group, and resolve follows those choices. The
 * public methods that touch the map take the mutex, which is not recursive, so the private helpers
 * expect it to be held and must not call them.
 */
#include "routing/proxy_set.h"

#include "utc_time_text.h"

#include <chrono>
#include <functional>

namespace vortan {

ProxySet::ProxySet(Profile profile) : profile_(std::move(profile)) {
    // Built-ins go in first, so a profile node of the same name replaces the built-in one.
    for (auto [name, kind] :
         {std::pair{"DIRECT", NodeKind::Direct}, {"REJECT", NodeKind::Reject}}) {
        NodeSpec builtin;
        builtin.name = name;
        builtin.kind = kind;
        entries_[name].node = builtin;
    }
    for (const auto& node : profile_.nodes)
        entries_[node.name].node = node;
    GroupSpec global;
    global.name = "GLOBAL";
    for (const auto& group : profile_.groups) {
        auto& entry = entries_[group.name];
        entry.group = group;
        // Each group starts on its first member; front() requires that no group in the profile is
        // empty.
        entry.now = group.members.front();
        global.members.push_back(group.name);
    }
    for (const auto& node : profile_.nodes)
        global.members.push_back(node.name);
    global.members.push_back("DIRECT");
    global.members.push_back("REJECT");
    auto& global_entry = entries_["GLOBAL"];
    // Members are the groups, then the nodes, then DIRECT and REJECT, so GLOBAL starts on the
    // first group, or on DIRECT when the profile is empty. This has to be read before global is
    // moved from.
    global_entry.now = global.members.front();
    global_entry.group = std::move(global);
}

bool ProxySet::contains(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return entries_.contains(name);
}

nlohmann::json ProxySet::entry_json(const std::string& name, const Entry& entry) const {
    auto history = nlohmann::json::array();
    for (const auto& point : entry.history)
        history.push_back({{"time", point.time}, {"delay", point.delay}});
    if (entry.group) {
        return {{"name", name},
                {"type", group_type_name(entry.group->kind)},
                {"all", entry.group->members},
                {"now", entry.now},
                {"history", history}};
    }
    return {{"name", name}, {"type", node_type_name(entry.node->kind)}, {"history", history}};
}

nlohmann::json ProxySet::listing() const {
    std::lock_guard lock(mutex_);
    auto proxies = nlohmann::json::object();
    for (const auto& [name, entry] : entries_)
        proxies[name] = entry_json(name, entry);
    return {{"proxies", proxies}};
}

std::optional<nlohmann::json> ProxySet::entry(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(name);
    if (it == entries_.end())
        return std::nullopt;
    return entry_json(name, it->second);
}

SelectOutcome ProxySet::select(const std::string& group, const std::string& member) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(group);
    if (it == entries_.end() || !it->second.group)
        return SelectOutcome::UnknownGroup;
    const auto& definition = *it->second.group;
    if (definition.kind != GroupKind::Selector)
        return SelectOutcome::NotSelector;
    if (std::find(definition.members.begin(), definition.members.end(), member) ==
        definition.members.end())
        return SelectOutcome::UnknownMember;
    it->second.now = member;
    return SelectOutcome::Done;
}

// Gives -1 for an unknown or untested name, as distinct from 0 for a failed test;
// choose_automatically treats both as not working. The caller holds the mutex.
int ProxySet::last_delay(const std::string& name) const {
    auto it = entries_.find(name);
    if (it == entries_.end() || it->second.history.empty())
        return -1;
    return it->second.history.back().delay;
}

std::optional<ResolvedNode> ProxySet::resolve_locked(const std::string& name,
                                                     const std::string& host, int depth) const {
    auto it = entries_.find(name);
    // Groups are checked for cycles; the depth limit guards GLOBAL's own use
    // and nodes whose dialer-proxy chains loop.
    if (it == entries_.end() || depth > 32)
        return std::nullopt;
    const auto& entry = it->second;
    if (entry.node) {
        ResolvedNode resolved{*entry.node, name, {name}};
        // The dialer proxy may itself be a group, so it is resolved down to a node; its names do
        // not enter chain or path.
        if (!entry.node->dialer_proxy.empty()) {
            auto dialer = resolve_locked(entry.node->dialer_proxy, host, depth + 1);
            if (!dialer)
                return std::nullopt;
            resolved.node.via = std::make_shared<const NodeSpec>(std::move(dialer->node));
        }
        return resolved;
    }
    std::string member = entry.now;
    if (entry.group->kind == GroupKind::LoadBalance) {
        const auto& members = entry.group->members;
        // Ignores `now`: hashing keeps one host on the same member while the member list stays the
        // same, and spreads different hosts over the list.
        member = members[std::hash<std::string>{}(host) % members.size()];
    }
    auto inner = resolve_locked(member, host, depth + 1);
    if (!inner)
        return std::nullopt;
    // Names are added on the way back up, so GLOBAL leading to Auto and then Tokyo gives
    // "GLOBAL[Auto[Tokyo]]" and the path GLOBAL, Auto, Tokyo.
    inner->chain = name + "[" + inner->chain + "]";
    inner->path.insert(inner->path.begin(), name);
    return inner;
}

std::optional<ResolvedNode> ProxySet::resolve(const std::string& name,
                                              const std::string& host) const {
    std::lock_guard lock(mutex_);
    return resolve_locked(name, host, 0);
}

void ProxySet::choose_automatically(Entry& group) {
    const auto& definition = *group.group;
    if (definition.kind == GroupKind::Fallback) {
        // The first member remains the choice when no member's last test succeeded.
        group.now = definition.members.front();
        for (const auto& member : definition.members) {
            if (last_delay(member) > 0) {
                group.now = member;
                break;
            }
        }
    } else if (definition.kind == GroupKind::UrlTest) {
        std::string best;
        int best_delay = 0;
        for (const auto& member : definition.members) {
            int delay = last_delay(member);
            if (delay > 0 && (best.empty() || delay < best_delay)) {
                best = member;
                best_delay = delay;
            }
        }
        int current = last_delay(group.now);
        // The tolerance keeps a group from hopping between nodes of similar speed: with a best
        // delay of 100 and a tolerance of 50, a current delay of 150 stays and 151 switches. With
        // no working member the choice is left alone.
        if (!best.empty() && (current <= 0 || current > best_delay + definition.tolerance_ms))
            group.now = best;
    }
}

void ProxySet::record_delay(const std::string& name, int delay_ms) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(name);
    if (it == entries_.end())
        return;
    auto& history = it->second.history;
    history.push_back({utc_time_text(std::chrono::system_clock::now()), delay_ms});
    while (history.size() > history_size)
        history.pop_front();
    // The tested name may belong to several groups, so all automatic ones choose again.
    for (auto& [group_name, entry] : entries_) {
        if (entry.group &&
            (entry.group->kind == GroupKind::UrlTest || entry.group->kind == GroupKind::Fallback))
            choose_automatically(entry);
    }
}

} // namespace vortan
