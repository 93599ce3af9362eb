// The proxy ports a core's settings ask for (mixed, http, socks), opened and
// moved as the settings change; a failed change leaves the previous ports open.
#pragma once

#include "settings.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vortan {

class Core;
class InboundPort;

class InboundSet {
public:
    explicit InboundSet(Core& core) : core_(core) {}

    // Opens, moves or closes the ports to match `settings`. Returns an error text
    // (the ports stay as they were) or nothing.
    std::optional<std::string> apply(const Settings& settings);

    // The port an inbound actually listens on (0 when closed).
    int bound_port(const std::string& inbound) const;

    void clear();

private:
    struct Wish {
        std::string address;
        int port = 0;
        int protocols = 0;
        bool operator==(const Wish&) const = default;
    };
    using Entry = std::pair<Wish, std::shared_ptr<InboundPort>>;

    static std::map<std::string, Wish> wishes(const Settings& settings);

    Core& core_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry> ports_;
};

} // namespace vortan
