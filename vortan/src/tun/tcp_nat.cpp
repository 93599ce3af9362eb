#include "tun/tcp_nat.h"

namespace vortan::tun {

std::optional<std::uint16_t> TcpNat::port_for(const TcpFlow& flow, bool open,
                                              Clock::time_point now) {
    std::lock_guard lock(mutex_);
    Key key{flow.client, flow.target};
    auto known = ports_.find(key);
    if (known != ports_.end()) {
        entries_[known->second - first_port].used = now;
        return known->second;
    }
    if (!open)
        return std::nullopt;
    // Ports go round, so one is reused as late as possible: the kernel's end of
    // an old connection on it may still be waiting out its close.
    for (std::size_t tried = 0; tried < entries_.size(); ++tried) {
        std::size_t slot = next_;
        next_ = (next_ + 1) % entries_.size();
        auto& entry = entries_[slot];
        if (entry.taken && now - entry.used < idle_)
            continue;
        if (entry.taken)
            ports_.erase(Key{entry.flow.client, entry.flow.target});
        entry = Entry{flow, now, true};
        auto port = static_cast<std::uint16_t>(first_port + slot);
        ports_.emplace(key, port);
        return port;
    }
    return std::nullopt;
}

std::optional<TcpFlow> TcpNat::flow_at(std::uint16_t port, Clock::time_point now) {
    if (port < first_port)
        return std::nullopt;
    std::lock_guard lock(mutex_);
    auto& entry = entries_[port - first_port];
    if (!entry.taken)
        return std::nullopt;
    entry.used = now;
    return entry.flow;
}

} // namespace vortan::tun
