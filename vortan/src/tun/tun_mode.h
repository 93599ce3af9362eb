// TUN mode as a whole: the device, its addresses and routes, the packet path
// and DNS, and the bypass that keeps the core's own connections out of it.
// Made when TUN is switched on; destroying it undoes exactly what it set up.
#pragma once

#include "asio_prelude.h"
#include "settings.h"
#include "tun/network_setup.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vortan {
class Core;
struct TunBypass;
} // namespace vortan

namespace vortan::tun {

class PacketPath;
class TunHelper;

class TunMode {
public:
    // Sets everything up, taking over what a crashed run left under the same
    // name and numbers; throws std::runtime_error with the reason.
    TunMode(Core& core, const Settings& settings);
    ~TunMode();
    TunMode(const TunMode&) = delete;
    TunMode& operator=(const TunMode&) = delete;

    // Whether this instance serves `settings` as they are.
    bool serves(const Settings& settings) const;

private:
    void set_up();
    void set_up_routes(const NetworkPlan& plan, std::shared_ptr<const TunBypass> bypass);
    void undo();

    Core& core_;
    // The device is read on a thread of its own, which never waits for the
    // core's locks, so setting up and tearing down can wait for it.
    asio::io_context io_{1};
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
    TunSettings tun_;
    DnsSettings dns_;
    bool ipv6_;
    std::vector<Command> teardown_;
    Watchdog watchdog_;
    // Where the core lacks the rights, what does the privileged part instead
    // of `teardown_` and the watchdog.
    std::shared_ptr<TunHelper> helper_;
    std::shared_ptr<PacketPath> path_;
};

} // namespace vortan::tun
