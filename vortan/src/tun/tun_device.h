// Opening a TUN device: the descriptor packets are read from and written to.
// The device lives as long as the descriptor; it is not made persistent, so a
// crashed process leaves no device behind.
#pragma once

#include <string>

namespace vortan::tun {

// The descriptor (non-blocking) of device `name`, made now; throws
// std::runtime_error saying what the user can do about a failure.
int open_tun_device(const std::string& name);

} // namespace vortan::tun
