// Opening a TUN device: the descriptor packets are read from and written to.
// The device lives as long as the descriptor; it is not made persistent, so a
// crashed process leaves no device behind.
#pragma once

#include <stdexcept>
#include <string>

namespace vortan::tun {

// The process lacks CAP_NET_ADMIN; the TUN helper may have it.
struct TunRightsError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class DeviceClaim {
    TakeOver,  // attach to a device of that name if one exists
    OnlyFresh, // fail when one exists: it may be another user's persistent device
};

// The descriptor (non-blocking) of device `name`, made now; throws
// TunRightsError or std::runtime_error saying what the user can do about a failure.
int open_tun_device(const std::string& name, DeviceClaim claim = DeviceClaim::TakeOver);

} // namespace vortan::tun
