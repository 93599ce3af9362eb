// The system stack's address translation for TCP. A program's segment
// (client -> target) is rewritten to (relay:port -> device:listener), so the
// kernel's own TCP delivers the connection to the core's listener; the answer
// (device:listener -> relay:port) is rewritten back to (target -> client).
// The relay port names the flow both ways.
#pragma once

#include "tun/packet.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace vortan::tun {

struct TcpFlow {
    Endpoint client;
    Endpoint target;
};

class TcpNat {
public:
    using Clock = std::chrono::steady_clock;

    // Flows quiet for `idle` give their port up to new ones.
    explicit TcpNat(Clock::duration idle = std::chrono::minutes(10)) : idle_(idle) {}

    // The relay port of the flow; a new one when `open` (a SYN), otherwise
    // nothing for a flow not seen before.
    std::optional<std::uint16_t> port_for(const TcpFlow& flow, bool open, Clock::time_point now);
    // The flow behind a relay port, for the listener and for answers.
    std::optional<TcpFlow> flow_at(std::uint16_t port, Clock::time_point now);

    static constexpr std::uint16_t first_port = 10000;

private:
    struct Entry {
        TcpFlow flow;
        Clock::time_point used;
        bool taken = false;
    };
    using Key = std::pair<Endpoint, Endpoint>;

    Clock::duration idle_;
    std::mutex mutex_;
    std::vector<Entry> entries_ = std::vector<Entry>(65536 - first_port);
    std::map<Key, std::uint16_t> ports_;
    std::size_t next_ = 0;
};

} // namespace vortan::tun
