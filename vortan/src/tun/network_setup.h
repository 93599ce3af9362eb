// What TUN mode changes in the system's network configuration, as `ip`
// commands: the device's addresses, and with auto-route a routing table whose
// default route is the device, chosen by a rule for every packet without the
// bypass mark. Building the command lists is pure; running them is separate,
// so the lists can be checked and a crashed run's leftovers found by the same
// numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vortan::tun {

// The core's own sockets carry this mark; the rules send them to the ordinary tables.
constexpr std::uint32_t bypass_mark = 0x504c;
constexpr int route_table = 20556;
constexpr int rule_priority = 9045;

// The device's IPv6 side: a private /126 of its own, first the device, then the relay.
constexpr const char* device_address_v6 = "fdfe:dcba:9876::1";
constexpr const char* relay_address_v6 = "fdfe:dcba:9876::2";

using Command = std::vector<std::string>; // the arguments after "ip"

struct NetworkPlan {
    std::vector<Command> setup;
    // Undoes `setup`; run in order, each may fail when its part is gone already.
    std::vector<Command> teardown;
    // What a crashed run may have left: its rules (the device went with the
    // process, and the routes with the device).
    std::vector<Command> leftovers;
};

// What the plan is made from; the TUN helper gets exactly this from the core.
struct DeviceNetwork {
    std::string device;
    int mtu = 0;
    std::string address_v4; // with the fake range's prefix, e.g. "198.18.0.1/16"
    bool auto_route = true;
    bool operator==(const DeviceNetwork&) const = default;
};

NetworkPlan plan_network(const DeviceNetwork& network);

// Runs the system's own `ip` (by its fixed path, with an empty environment,
// no shell) with `arguments`; the error text (stderr) when it fails.
std::optional<std::string> run_ip(const Command& arguments);

// A process of its own that waits for this one to end, however it ends, and
// then deletes the rules of `teardown` (a crashed core's device and routes go
// with it; its rules would stay). Stop it with stop_watchdog before removing
// the rules yourself, so that it cannot delete a later run's.
struct Watchdog {
    int pid = -1;
    int pipe = -1; // its stdin; closing it is what sets it off
};
Watchdog start_watchdog(const std::vector<Command>& teardown);
void stop_watchdog(Watchdog& watchdog);

} // namespace vortan::tun
