/*
 * Joins two TCP sockets with one coroutine per direction and a third that closes both once neither
 * has moved data for the idle time. The three share one RelayState, which has no lock, so the
 * executor must not run them at the same time. The caller's coroutine sleeps until the last
 * direction ends.
 */
#include "relay.h"

#include <array>
#include <memory>

namespace vortan {

namespace {

struct RelayState {
    RelayState(tcp::socket c, tcp::socket o)
        : client(std::move(c)), outbound(std::move(o)), watchdog(client.get_executor()),
          finished(client.get_executor()) {}

    void close_both() {
        boost::system::error_code ignored;
        client.close(ignored);
        outbound.close(ignored);
    }

    tcp::socket client;
    tcp::socket outbound;
    asio::steady_timer watchdog;
    asio::steady_timer finished;
    std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
    int running = 2;
};

// The shared pointer keeps the sockets alive, since `from` and `to` refer into the state.
awaitable<void> pump(std::shared_ptr<RelayState> state, tcp::socket& from, tcp::socket& to,
                     std::atomic<std::uint64_t>& counter) {
    std::array<char, 16 * 1024> buffer;
    boost::system::error_code ec;
    for (;;) {
        auto n = co_await from.async_read_some(asio::buffer(buffer),
                                               asio::redirect_error(use_awaitable, ec));
        if (ec)
            break;
        state->last_activity = std::chrono::steady_clock::now();
        co_await asio::async_write(to, asio::buffer(buffer.data(), n),
                                   asio::redirect_error(use_awaitable, ec));
        if (ec)
            break;
        // Counted only after the whole chunk is written, so a failed write adds nothing.
        counter += n;
        state->last_activity = std::chrono::steady_clock::now();
    }
    if (ec == asio::error::eof) {
        // Pass the half-close on; the other direction may still be talking.
        boost::system::error_code ignored;
        to.shutdown(tcp::socket::shutdown_send, ignored);
    } else {
        // Closing both sockets fails whatever the other direction is waiting on, so it ends too.
        state->close_both();
    }
    if (--state->running == 0) {
        state->watchdog.cancel();
        state->finished.cancel();
    }
}

awaitable<void> watch_idle(std::shared_ptr<RelayState> state,
                           std::chrono::steady_clock::duration idle_timeout) {
    boost::system::error_code ec;
    while (state->running > 0) {
        // Pumps only move `last_activity`; the deadline is worked out again on each wake. With a
        // 60 s limit and a last byte at 50 s, the wake at 60 s finds 10 s idle and sleeps until
        // 110 s.
        state->watchdog.expires_at(state->last_activity + idle_timeout);
        co_await state->watchdog.async_wait(asio::redirect_error(use_awaitable, ec));
        if (state->running > 0 &&
            std::chrono::steady_clock::now() - state->last_activity >= idle_timeout) {
            state->close_both();
            break;
        }
    }
}

} // namespace

awaitable<void> relay(tcp::socket client, tcp::socket outbound, std::string to_client,
                      TrafficMeter& meter, std::chrono::steady_clock::duration idle_timeout) {
    auto state = std::make_shared<RelayState>(std::move(client), std::move(outbound));
    auto executor = co_await asio::this_coro::executor;
    boost::system::error_code ec;
    if (!to_client.empty()) {
        // Finished before the pumps start, so outbound data cannot overtake it.
        co_await asio::async_write(state->client, asio::buffer(to_client),
                                   asio::redirect_error(use_awaitable, ec));
        if (ec)
            co_return;
        meter.down += to_client.size();
    }
    asio::co_spawn(executor, pump(state, state->client, state->outbound, meter.up), asio::detached);
    asio::co_spawn(executor, pump(state, state->outbound, state->client, meter.down),
                   asio::detached);
    asio::co_spawn(executor, watch_idle(state, idle_timeout), asio::detached);
    // This timer never expires by itself; the cancel in the last pump ends the wait. A cancel
    // before the wait begins would be lost, hence the check of `running`.
    state->finished.expires_at(std::chrono::steady_clock::time_point::max());
    if (state->running > 0)
        co_await state->finished.async_wait(asio::redirect_error(use_awaitable, ec));
}

} // namespace vortan
