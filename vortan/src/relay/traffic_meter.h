// Byte totals through the proxy, sampled by the /traffic streams.
#pragma once

#include <atomic>
#include <cstdint>

namespace vortan {

struct TrafficMeter {
    std::atomic<std::uint64_t> up{0};   // client to destination
    std::atomic<std::uint64_t> down{0}; // destination to client
};

} // namespace vortan
