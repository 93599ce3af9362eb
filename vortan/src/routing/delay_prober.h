// Delay tests of nodes and groups: on request from the controller, and in the
// background for url-test and fallback groups.
#pragma once

#include "asio_prelude.h"
#include "log_hub.h"
#include "routing/proxy_set.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vortan {

struct DelayResult {
    int delay_ms = 0; // 0 when the test failed
    bool timed_out = false;
    std::string error;
};

class DelayProber {
public:
    explicit DelayProber(LogHub& log) : log_(log) {}

    // A real HTTP GET of `url` through the named node or group; the result is
    // recorded in the proxy set.
    awaitable<DelayResult> probe(std::shared_ptr<ProxySet> proxies, std::string name,
                                 std::string url, std::chrono::milliseconds timeout, bool ipv6);

    // Tests every name at the same time, each with its own `timeout`, and answers
    // once all have ended; results in the order of `names`, each recorded as
    // `probe` records it.
    awaitable<std::vector<DelayResult>> probe_all(std::shared_ptr<ProxySet> proxies,
                                                  std::vector<std::string> names, std::string url,
                                                  std::chrono::milliseconds timeout, bool ipv6);

    // Tests the members of every url-test and fallback group now and then at
    // their interval, until `current` turns false (a newer profile took over).
    void start_automatic(asio::any_io_executor executor, std::shared_ptr<ProxySet> proxies,
                         std::function<bool()> current, std::function<bool()> ipv6);

private:
    awaitable<std::vector<DelayResult>> collect(std::shared_ptr<ProxySet> proxies,
                                                std::vector<std::string> names, std::string url,
                                                std::chrono::milliseconds timeout, bool ipv6);
    awaitable<void> run_automatic(std::shared_ptr<ProxySet> proxies, std::function<bool()> current,
                                  std::function<bool()> ipv6);

    LogHub& log_;
};

} // namespace vortan
