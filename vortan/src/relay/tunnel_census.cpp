#include "relay/tunnel_census.h"

#include <atomic>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace vortan {

namespace {

// Below this many tunnels at the peak, what they hold is not worth a trim.
constexpr int crowd = 256;

std::atomic<int> alive{0};
// The most tunnels alive at once since the memory was last returned.
std::atomic<int> peak{0};

} // namespace

TunnelCensus::TunnelCensus() {
    const int now = ++alive;
    int seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
}

TunnelCensus::~TunnelCensus() {
    const int now = --alive;
    int seen = peak.load();
    // Each time the count falls to a quarter of its peak, once per fall.
    if (seen >= crowd && now <= seen / 4 && peak.compare_exchange_strong(seen, now)) {
#ifdef __GLIBC__
        ::malloc_trim(0);
#endif
    }
}

} // namespace vortan
