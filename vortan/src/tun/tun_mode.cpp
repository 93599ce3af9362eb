/*
 * Brings TUN mode up in the constructor and takes it down through undo(), which serves both the
 * destructor and a failed construction. set_up() opens the device itself or, lacking the rights,
 * has the helper do it together with the routes, then hands the descriptor to the packet path. The
 * bypass is installed before routes are added and removed last, so the core's own connections have
 * it while traffic is captured. Work on the packet path is posted to the io thread, which must
 * therefore outlive undo().
 */
#include "tun/tun_mode.h"

#include "core.h"
#include "outbound/tun_bypass.h"
#include "tun/network_setup.h"
#include "tun/packet_path.h"
#include "tun/tun_device.h"
#include "tun/tun_helper.h"

#include <arpa/inet.h>
#include <future>
#include <stdexcept>
#include <unistd.h>

namespace vortan::tun {

namespace {

IpAddress v6_address(const char* text) {
    IpAddress address;
    address.v6 = true;
    inet_pton(AF_INET6, text, address.bytes.data());
    return address;
}

// Runs `work` on the context's thread and waits for it.
void run_on(asio::io_context& io, const std::function<void()>& work) {
    // The task captures `work` and `done` by reference, which holds because this call blocks until
    // the task has run. An exception travels through the promise and is thrown again here. Called
    // on the context's own thread, it would wait for itself forever.
    std::promise<void> done;
    asio::post(io, [&] {
        try {
            work();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    done.get_future().get();
}

std::string words(const std::vector<std::string>& command) {
    std::string out;
    for (const auto& word : command)
        out += (out.empty() ? "" : " ") + word;
    return out;
}

} // namespace

// Members are initialised in the order of their declaration, so the work guard exists before the
// thread calls run(), which would return at once if it found no work.
TunMode::TunMode(Core& core, const Settings& settings)
    : core_(core), work_(io_.get_executor()), thread_([this] { io_.run(); }), tun_(settings.tun),
      dns_(settings.dns), ipv6_(settings.ipv6) {
    try {
        set_up();
    } catch (...) {
        // No destructor runs when a constructor throws, so the cleanup happens here. undo() still
        // needs the thread, which is joined after it: destroying a joinable std::thread ends the
        // process.
        undo();
        work_.reset();
        thread_.join();
        throw;
    }
}

void TunMode::set_up() {
    auto range = parse_ipv4_range(dns_.fake_ip_range);
    if (!range)
        throw std::runtime_error("dns.fake-ip-range " + dns_.fake_ip_range +
                                 " is not an IPv4 range");
    auto pool = std::make_shared<FakeIpPool>(*range);
    std::vector<std::string> problems;
    auto dns = std::make_shared<DnsClient>(DnsClient::choose_servers(dns_, problems));
    for (const auto& problem : problems)
        core_.log().warning("TUN: " + problem);

    DeviceNetwork network{tun_.device, tun_.mtu,
                          pool->device_address().text() + "/" + std::to_string(pool->prefix()),
                          tun_.auto_route};
    auto plan = plan_network(network);
    // From the routes on, the core's own connections must go around the device.
    auto bypass = std::make_shared<TunBypass>();
    bypass->mark = bypass_mark;
    bypass->resolve = [dns](std::string host, bool ipv6,
                            std::chrono::steady_clock::time_point deadline) {
        return dns->resolve(std::move(host), ipv6, deadline);
    };

    // The device first: failing there leaves the system as it was.
    int fd = -1;
    try {
        fd = open_tun_device(tun_.device);
    } catch (const TunRightsError& no_rights) {
        // The helper sets up device and routes, and marks the core's sockets.
        core_.log().info("TUN: " + std::string(no_rights.what()) + ": asking the TUN helper " +
                         tun_helper_path().string());
        helper_ = std::make_shared<TunHelper>(no_rights.what());
        bypass->mark_socket = [helper = helper_](int socket) {
            helper->mark(socket);
        };
        // Installed before the request, because the helper adds the routes while open_device()
        // waits.
        set_tun_bypass(bypass);
        fd = helper_->open_device(network);
    }
    PacketPathConfig config;
    config.device_fd = fd;
    config.mtu = tun_.mtu;
    config.ipv6 = ipv6_;
    config.fake_ip = dns_.enhanced_mode == "fake-ip";
    for (const auto& entry : tun_.dns_hijack)
        if (auto target = parse_hijack_target(entry))
            config.dns_hijack.push_back(*target);
    config.device_v6 = v6_address(device_address_v6);
    config.relay_v6 = v6_address(relay_address_v6);
    path_ = std::make_shared<PacketPath>(core_, io_.get_executor(), config, pool, dns);
    if (!helper_)
        set_up_routes(plan, bypass);
    // Comes after the routes and addresses, since the listeners bind to the device's addresses. A
    // failed bind is thrown again on this thread and ends the construction.
    run_on(io_, [this] { path_->start(); });
    core_.log().info("TUN: device " + tun_.device + " serves " + pool->device_address().text() +
                     "/" + std::to_string(pool->prefix()) +
                     (tun_.auto_route ? ", all traffic routed into it" : ""));
}

void TunMode::set_up_routes(const NetworkPlan& plan, std::shared_ptr<const TunBypass> bypass) {
    // run_ip() returns a failure or nothing, so a command is repeated while it succeeds: with two
    // rules left over it succeeds twice, and the third, failing call ends the loop.
    for (const auto& command : plan.leftovers) {
        // Each crashed run may have left a rule of each family.
        for (int i = 0; i < 16 && !run_ip(command); ++i)
            core_.log().info("TUN: removed a rule an earlier run left: ip " + words(command));
    }
    set_tun_bypass(std::move(bypass));
    // Stored before the first setup command, so that undo() can clear up after a failure halfway
    // through them.
    teardown_ = plan.teardown;
    if (!teardown_.empty())
        watchdog_ = start_watchdog(teardown_);
    if (!teardown_.empty() && watchdog_.pid < 0)
        core_.log().warning("TUN: no watchdog: the routing rules would stay if the core crashed");
    for (const auto& command : plan.setup) {
        auto failure = run_ip(command);
        if (failure && command[0] == "-6") {
            // A system without IPv6 has no IPv6 traffic to capture.
            core_.log().warning("TUN: " + *failure);
            continue;
        }
        if (failure)
            throw std::runtime_error(*failure);
    }
}

TunMode::~TunMode() {
    undo();
    work_.reset();
    thread_.join();
    core_.log().info("TUN: device " + tun_.device + " closed and its routes removed");
}

// Copes with a set_up() that stopped early: an empty command list, a null helper and a null path
// are passed over. Results of the teardown commands are ignored, as some may find nothing to
// remove.
void TunMode::undo() {
    stop_watchdog(watchdog_);
    for (const auto& command : teardown_)
        run_ip(command);
    teardown_.clear();
    if (helper_)
        helper_->close();
    if (path_) {
        auto path = path_;
        run_on(io_, [path] { path->stop(); });
        path_.reset();
    }
    set_tun_bypass(nullptr);
}

bool TunMode::serves(const Settings& settings) const {
    auto wanted = settings.tun;
    // The enable flag is left out of the comparison: settings that differ in it alone still match,
    // while a changed MTU or DNS list does not.
    wanted.enable = tun_.enable;
    return wanted == tun_ && settings.dns == dns_ && settings.ipv6 == ipv6_;
}

} // namespace vortan::tun
