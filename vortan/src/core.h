// One running core: settings, inbound ports, the profile in use, routing,
// delay tests, logs and traffic. The exports own one; tests make their own.
#pragma once

#include "asio_prelude.h"
#include "inbound/inbound_set.h"
#include "log_hub.h"
#include "outbound/outbound.h"
#include "relay/connection_registry.h"
#include "relay/traffic_meter.h"
#include "routing/delay_prober.h"
#include "routing/geoip.h"
#include "routing/proxy_set.h"
#include "routing/router.h"
#include "settings.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vortan {

class ControllerListener;
namespace tun {
class TunMode;
}

struct Timeouts {
    std::chrono::steady_clock::duration handshake = std::chrono::seconds(10);
    std::chrono::steady_clock::duration connect = std::chrono::seconds(10);
    std::chrono::steady_clock::duration idle = std::chrono::seconds(300);
    // A UDP association with no datagram either way for this long ends.
    std::chrono::steady_clock::duration udp_idle = std::chrono::seconds(120);
};

class Core {
public:
    // Runs `threads` threads, each with an io_context of its own, until destroyed.
    explicit Core(int threads = 2);
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // The controller's and the core's own work.
    asio::any_io_executor executor() { return ios_.front()->get_executor(); }
    // Where a new proxy connection runs: on the first thread, where listeners
    // accept, unless it has more than a few more than the thread with the
    // fewest; a lone client's connections are then not handed to a thread
    // that must first wake up. A connection stays on its thread, so its relay
    // never waits for another.
    asio::any_io_executor connection_executor();
    // Counts a proxy connection on `executor`'s thread while the result is held.
    std::shared_ptr<void> count_connection(const asio::any_io_executor& executor);
    LogHub& log() { return log_; }
    TrafficMeter& traffic() { return traffic_; }
    ConnectionRegistry& connections() { return connections_; }
    const Timeouts& timeouts() const { return timeouts_; }
    void set_timeouts(const Timeouts& timeouts) { timeouts_ = timeouts; }

    void set_home_dir(const std::filesystem::path& dir);
    std::filesystem::path home_dir() const;

    Settings settings() const;
    std::shared_ptr<ProxySet> proxies() const;

    // Reads config.yaml from the home directory: settings, inbounds and any
    // proxies it holds. Returns an error text, or nothing on success.
    std::optional<std::string> start_service();

    // Starts the controller on host:port, or on a free port of that host when
    // the port is taken. Returns "host:port" as it listens, or throws.
    // A second call returns the running controller's address. The `secret` of
    // config.yaml in the home directory, when there is one, becomes the
    // controller's credential.
    std::string start_controller(const std::string& host, std::uint16_t port);

    // Controller requests must carry this as their bearer token; empty: no check.
    void set_controller_secret(std::string secret);
    // Whether a request with this Authorization header (empty when absent) may pass.
    bool controller_authorized(std::string_view authorization) const;

    // PATCH /configs. Returns an error text (nothing changed) or nothing.
    std::optional<std::string> patch_settings(const nlohmann::json& body);

    // PUT /configs. Returns an error text (the previous profile keeps running).
    std::optional<std::string> load_profile(const std::filesystem::path& path);

    // The port an inbound actually listens on (0 when closed); for tests that ask for port 0.
    int bound_port(const std::string& inbound) const;

    awaitable<RouteDecision> route(const Destination& destination);

    // A real HTTP GET of `url` through the named node or group.
    awaitable<DelayResult> test_delay(std::string name, std::string url,
                                      std::chrono::milliseconds timeout);
    // The same test for many names at once; results in the order of `names`.
    awaitable<std::vector<DelayResult>> test_delays(std::vector<std::string> names, std::string url,
                                                    std::chrono::milliseconds timeout);

private:
    // Settles TUN mode for the settings `next`: switched as `request` asks, or
    // kept as it runs (set up anew when its settings changed). A failure leaves
    // it off, with the reason kept for the controller and logged.
    void settle_tun(std::optional<bool> request, Settings& next);
    std::optional<std::string> apply_profile_root(const YAML::Node& root, bool require_usable);
    // Settings and profile together, as routing sees them. Called with mutex_ held.
    void publish_routing_table();

    std::vector<std::unique_ptr<asio::io_context>> ios_;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    // Proxy connections running on each of ios_.
    std::unique_ptr<std::atomic<int>[]> connections_on_;
    std::vector<std::thread> threads_;
    LogHub log_;
    TrafficMeter traffic_;
    ConnectionRegistry connections_;
    Timeouts timeouts_;
    Router router_;
    DelayProber delay_prober_;

    mutable std::mutex mutex_;
    std::filesystem::path home_dir_;
    Settings settings_;
    std::shared_ptr<ProxySet> proxies_;
    std::shared_ptr<GeoIpDatabase> geoip_;
    std::uint64_t profile_generation_ = 0;
    std::string controller_secret_;

    // Changes of inbounds and profiles run one at a time.
    std::mutex change_mutex_;
    InboundSet inbounds_;
    std::shared_ptr<ControllerListener> controller_;
    std::unique_ptr<tun::TunMode> tun_mode_;
    std::string controller_address_;
};

} // namespace vortan
