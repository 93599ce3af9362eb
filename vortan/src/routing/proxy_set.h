// The running profile's nodes and groups: choices, delay histories and how a
// name resolves to the node a connection goes through.
#pragma once

#include "profile.h"

#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vortan {

struct ResolvedNode {
    NodeSpec node;
    // The names followed from the requested one to the node, e.g. "Auto[Tokyo]".
    std::string chain;
    // The same names one by one, the requested first and the node last.
    std::vector<std::string> path;
};

enum class SelectOutcome { Done, UnknownGroup, NotSelector, UnknownMember };

class ProxySet {
public:
    static constexpr std::size_t history_size = 10;

    // An empty profile still lists DIRECT, REJECT and GLOBAL.
    explicit ProxySet(Profile profile);

    const std::vector<RuleSpec>& rules() const { return profile_.rules; }
    const std::vector<GroupSpec>& groups() const { return profile_.groups; }

    bool contains(const std::string& name) const;

    nlohmann::json listing() const;
    std::optional<nlohmann::json> entry(const std::string& name) const;

    SelectOutcome select(const std::string& group, const std::string& member);

    // Follows groups down to a node; `host` spreads load-balance groups.
    std::optional<ResolvedNode> resolve(const std::string& name, const std::string& host) const;

    // Appends a test result (0 = failed) and lets automatic groups re-choose.
    void record_delay(const std::string& name, int delay_ms);

private:
    struct History {
        std::string time;
        int delay;
    };
    struct Entry {
        std::optional<NodeSpec> node;
        std::optional<GroupSpec> group;
        std::string now;
        std::deque<History> history;
    };

    nlohmann::json entry_json(const std::string& name, const Entry& entry) const;
    std::optional<ResolvedNode> resolve_locked(const std::string& name, const std::string& host,
                                               int depth) const;
    int last_delay(const std::string& name) const;
    void choose_automatically(Entry& group);

    Profile profile_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

} // namespace vortan
