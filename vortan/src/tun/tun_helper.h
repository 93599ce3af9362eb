// The TUN helper as the core sees it: a process of its own, started from
// beside the program (or from PELORA_TUN_HELPER), that has CAP_NET_ADMIN
// where the core has not. It creates the device and its routes, hands the
// device over, gives the core's sockets the bypass mark, and removes what it
// set up once the core lets go of it, however the core ends.
#pragma once

#include "tun/network_setup.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <sys/types.h>

namespace vortan::tun {

// The helper this process would start.
std::filesystem::path tun_helper_path();

class TunHelper {
public:
    // Starts the helper. `no_rights` says why the core cannot do it itself;
    // it begins the reason thrown (std::runtime_error) when the helper is missing.
    explicit TunHelper(const std::string& no_rights);
    ~TunHelper();
    TunHelper(const TunHelper&) = delete;
    TunHelper& operator=(const TunHelper&) = delete;

    // Has the helper create and set up the device; its descriptor (non-blocking),
    // now the caller's. Throws std::runtime_error with the helper's reason.
    int open_device(const DeviceNetwork& network);

    // Gives `socket` the bypass mark; false when the helper could not.
    bool mark(int socket);

    // Lets the helper go, waiting until it has removed what it set up.
    void close();

private:
    // The helper's answer to `request` (with `attached` sent along when not
    // -1); a descriptor it attached lands in `received`.
    std::string exchange(std::string_view request, int attached, int* received);

    std::mutex mutex_;
    std::filesystem::path path_;
    std::string no_rights_;
    int socket_ = -1;
    pid_t pid_ = -1;
};

} // namespace vortan::tun
