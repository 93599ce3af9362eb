#include "outbound/tun_bypass.h"

#include <atomic>
#include <sys/socket.h>

namespace vortan {

namespace {

// Never destroyed: a core destroyed while the process exits, after the
// statics of this file, still clears it.
std::shared_ptr<const TunBypass>& current() {
    static auto* bypass = new std::shared_ptr<const TunBypass>();
    return *bypass;
}

} // namespace

void set_tun_bypass(std::shared_ptr<const TunBypass> bypass) {
    std::atomic_store(&current(), std::move(bypass));
}

std::shared_ptr<const TunBypass> tun_bypass() {
    return std::atomic_load(&current());
}

void mark_outbound_socket(int native_handle) {
    auto bypass = tun_bypass();
    if (!bypass || bypass->mark == 0)
        return;
    if (bypass->mark_socket) {
        bypass->mark_socket(native_handle);
        return;
    }
    std::uint32_t mark = bypass->mark;
    // Failing needs a process without the right to mark, which cannot have
    // set up TUN mode's routes either.
    setsockopt(native_handle, SOL_SOCKET, SO_MARK, &mark, sizeof mark);
}

} // namespace vortan
