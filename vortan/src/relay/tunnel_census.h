// Counts the tunnels alive in the process, so that the memory a crowd of them
// used goes back to the system once most of them have ended: the allocator
// keeps freed memory for reuse and on its own rarely returns it.
#pragma once

namespace vortan {

// One per live tunnel, for its lifetime.
class TunnelCensus {
public:
    TunnelCensus();
    ~TunnelCensus();
    TunnelCensus(const TunnelCensus&) = delete;
    TunnelCensus& operator=(const TunnelCensus&) = delete;
};

} // namespace vortan
