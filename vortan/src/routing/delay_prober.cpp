/*
 * Times an HTTP GET through a named node or group and records the outcome in the proxy set. Both
 * the on-demand batch and the background loop end in the same `probe`, which turns standard
 * exceptions into a failed result. A batch runs its probes concurrently on one strand, while the
 * loop runs them one after another. The coroutines share ownership of the proxy set but use the
 * prober through `this`, so it must outlive them.
 */
#include "routing/delay_prober.h"

#include "outbound/delay_test.h"

#include <algorithm>

namespace vortan {

namespace {

constexpr const char* default_test_url = "http://www.gstatic.com/generate_204";
constexpr std::chrono::seconds automatic_test_timeout{5};

} // namespace

awaitable<DelayResult> DelayProber::probe(std::shared_ptr<ProxySet> proxies, std::string name,
                                          std::string url, std::chrono::milliseconds timeout,
                                          bool ipv6) {
    DelayResult result;
    try {
        auto parsed = parse_http_url(url);
        if (!parsed)
            throw OutboundError(OutboundFailure::General,
                                "only http:// and https:// URLs can be tested");
        auto node = proxies->resolve(name, parsed->destination.host);
        if (!node)
            throw OutboundError(OutboundFailure::General, "proxy '" + name + "' is unusable");
        // The clock starts only here, so parsing the URL and resolving the name don't use up the
        // timeout.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        int delay_ms = co_await measure_http_get(node->node, *parsed, ipv6, deadline);
        result.delay_ms = delay_ms;
    } catch (const OutboundError& error) {
        result.timed_out = error.failure() == OutboundFailure::TimedOut;
        result.error = error.what();
    } catch (const std::exception& error) {
        result.error = error.what();
    }
    // Reached after a failure too: `delay_ms` is then still 0, and that 0 is what gets recorded.
    proxies->record_delay(name, result.delay_ms);
    if (result.delay_ms > 0)
        log_.debug("delay of '" + name + "': " + std::to_string(result.delay_ms) + " ms");
    else
        log_.debug("delay test of '" + name + "' failed: " + result.error);
    co_return result;
}

awaitable<std::vector<DelayResult>>
DelayProber::probe_all(std::shared_ptr<ProxySet> proxies, std::vector<std::string> names,
                       std::string url, std::chrono::milliseconds timeout, bool ipv6) {
    // The tests and their bookkeeping share one strand, so the count needs no lock.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    auto results = co_await asio::co_spawn(
        strand, collect(std::move(proxies), std::move(names), std::move(url), timeout, ipv6),
        use_awaitable);
    co_return results;
}

awaitable<std::vector<DelayResult>>
DelayProber::collect(std::shared_ptr<ProxySet> proxies, std::vector<std::string> names,
                     std::string url, std::chrono::milliseconds timeout, bool ipv6) {
    auto executor = co_await asio::this_coro::executor;
    // Sized up front so that each probe fills the slot of its own name, whichever ends first.
    std::vector<DelayResult> results(names.size());
    std::size_t pending = names.size();
    // Serves as a signal, not a clock: it never expires by itself, and the last probe to end
    // cancels it. With three names `pending` goes 3, 2, 1, 0, and the third completion wakes the
    // wait.
    asio::steady_timer all_done(executor, asio::steady_timer::time_point::max());
    for (std::size_t i = 0; i < names.size(); ++i) {
        asio::co_spawn(executor, probe(proxies, names[i], url, timeout, ipv6),
                       [&results, &pending, &all_done, i](std::exception_ptr, DelayResult result) {
                           results[i] = std::move(result);
                           if (--pending == 0)
                               all_done.cancel();
                       });
    }
    // With no names nothing would ever cancel the timer, so the wait must be skipped. The handlers
    // refer to locals of this coroutine, which therefore can't return before the count reaches 0.
    if (pending > 0) {
        boost::system::error_code ec;
        co_await all_done.async_wait(asio::redirect_error(use_awaitable, ec));
    }
    co_return results;
}

void DelayProber::start_automatic(asio::any_io_executor executor, std::shared_ptr<ProxySet> proxies,
                                  std::function<bool()> current, std::function<bool()> ipv6) {
    bool any = std::any_of(proxies->groups().begin(), proxies->groups().end(), [](const auto& g) {
        return g.kind == GroupKind::UrlTest || g.kind == GroupKind::Fallback;
    });
    if (!any)
        return;
    asio::co_spawn(asio::make_strand(executor),
                   run_automatic(std::move(proxies), std::move(current), std::move(ipv6)),
                   asio::detached);
}

awaitable<void> DelayProber::run_automatic(std::shared_ptr<ProxySet> proxies,
                                           std::function<bool()> current,
                                           std::function<bool()> ipv6) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (current()) {
        // The shortest interval among the tested groups, at most an hour, sets the pace for all of
        // them: with 300 and 7200, both groups are tested every 300 seconds.
        int interval = 3600;
        for (const auto& group : proxies->groups()) {
            if (group.kind != GroupKind::UrlTest && group.kind != GroupKind::Fallback)
                continue;
            interval = std::min(interval, group.interval_seconds);
            auto url = group.test_url.empty() ? std::string(default_test_url) : group.test_url;
            for (const auto& member : group.members) {
                // Asked again before each member, so an outdated loop stops after at most the
                // probe in progress.
                if (!current())
                    co_return;
                co_await probe(proxies, member, url, automatic_test_timeout, ipv6());
            }
        }
        // Counted from the end of the round, so the time the probes took adds to the interval.
        // `current` isn't consulted during the sleep, and the proxy set stays alive until it ends.
        timer.expires_after(std::chrono::seconds(interval));
        boost::system::error_code ec;
        co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
    }
}

} // namespace vortan
