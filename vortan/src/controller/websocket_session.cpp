/*
 * Streams traffic rates, log lines or the connection list to a WebSocket client. serve_websocket
 * picks the stream by path, completes the handshake and starts a write loop, plus a timed sender
 * for traffic or connections, and then reads until the client leaves. Senders and the log callback
 * put texts into the session's queue, which the write loop alone empties. Queue and closed flag
 * have no lock, so they must be touched on the session's executor. Each coroutine holds the
 * session through a shared_ptr, so it lives until the last one ends.
 */
#include "controller/websocket_session.h"

#include "controller/connection_routes.h"
#include "controller/request_handler.h"
#include "core.h"

#include <deque>
#include <memory>
#include <optional>

namespace vortan {

namespace {

// One connection with a queue of outgoing texts, written one at a time.
class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
public:
    static constexpr std::size_t max_queued = 1000;

    WebSocketSession(beast::tcp_stream stream)
        : socket_(std::move(stream)), wakeup_(socket_.get_executor()) {}

    websocket::stream<beast::tcp_stream, false>& socket() { return socket_; }

    // Call on the session's executor.
    void enqueue(std::string text) {
        // When the queue is full the new text is dropped and the older ones stay, which bounds the
        // memory a slow client can take.
        if (closed_ || queue_.size() >= max_queued)
            return;
        queue_.push_back(std::move(text));
        // Ends the write loop's wait if it is waiting; during a write this does nothing, and the
        // loop finds the new text afterwards.
        wakeup_.cancel();
    }

    // Sets the flag and wakes the write loop so that it can finish. The timed senders see the flag
    // after their current wait.
    void close() {
        closed_ = true;
        wakeup_.cancel();
    }
    bool closed() const { return closed_; }
    // Nothing waiting or being written.
    bool drained() const { return queue_.empty(); }

    awaitable<void> write_loop() {
        auto self = shared_from_this();
        boost::system::error_code ec;
        while (!closed_) {
            if (queue_.empty()) {
                // The timer serves as a signal: it is set never to expire, and cancel ends the
                // wait. The error this leaves in ec is ignored, as the loop checks flag and queue
                // again.
                wakeup_.expires_at(std::chrono::steady_clock::time_point::max());
                co_await wakeup_.async_wait(asio::redirect_error(use_awaitable, ec));
                continue;
            }
            // The text stays at the front while it is written, because the buffer merely refers to
            // it; a deque's push_back leaves references to its elements valid. It also keeps
            // drained() false until the write is over.
            co_await socket_.async_write(asio::buffer(queue_.front()),
                                         asio::redirect_error(use_awaitable, ec));
            queue_.pop_front();
            if (ec)
                close();
        }
    }

    // Reads until the peer closes; the streams expect nothing from it.
    awaitable<void> read_loop() {
        auto self = shared_from_this();
        beast::flat_buffer buffer;
        boost::system::error_code ec;
        while (!ec) {
            // A pending read is also what lets Beast handle pings and the closing handshake.
            co_await socket_.async_read(buffer, asio::redirect_error(use_awaitable, ec));
            buffer.consume(buffer.size());
        }
        // Without this the write loop would go on waiting on an empty queue and keep the session
        // alive.
        close();
    }

private:
    // Declared before wakeup_, whose initializer takes the executor from it.
    websocket::stream<beast::tcp_stream, false> socket_;
    asio::steady_timer wakeup_;
    std::deque<std::string> queue_;
    bool closed_ = false;
};

// Sends the bytes moved since the previous message, not the totals: a total going from 5000 to
// 7500 is sent as 2500. The first message comes after one interval.
awaitable<void> send_traffic(std::shared_ptr<WebSocketSession> session, Core& core) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto last_up = core.traffic().up.load();
    auto last_down = core.traffic().down.load();
    auto next = std::chrono::steady_clock::now();
    boost::system::error_code ec;
    while (!session->closed()) {
        // Counting on from the previous deadline, not from now, keeps small delays from adding up.
        next += std::chrono::seconds(1);
        timer.expires_at(next);
        co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
        auto up = core.traffic().up.load();
        auto down = core.traffic().down.load();
        session->enqueue(nlohmann::json{{"up", up - last_up}, {"down", down - last_down}}.dump());
        last_up = up;
        last_down = down;
    }
}

// The list once at once and then every second. A snapshot is skipped while the
// previous one is still on its way, so a slow reader never piles them up.
awaitable<void> send_connections(std::shared_ptr<WebSocketSession> session, Core& core) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto next = std::chrono::steady_clock::now();
    boost::system::error_code ec;
    while (!session->closed()) {
        if (session->drained())
            session->enqueue(json_text(connections_snapshot(core)));
        next += std::chrono::seconds(1);
        timer.expires_at(next);
        co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
    }
}

} // namespace

awaitable<void> serve_websocket(Core& core, beast::tcp_stream stream, ControllerRequest request) {
    auto target = parse_target(request.target());
    std::optional<LogLevel> level;
    bool traffic = target && target->path == "/traffic";
    bool logs = target && target->path == "/logs";
    bool connections = target && target->path == "/connections";
    if (logs) {
        auto requested = target->query.find("level");
        // Without "level" the stream starts at Info; a text that names no level leaves it empty,
        // and the check below refuses it.
        level = requested == target->query.end() ? LogLevel::Info
                                                 : log_level_from_text(requested->second);
    }
    // Refusals are written as plain HTTP, since the upgrade has not been accepted yet.
    if (!traffic && !connections && !(logs && level)) {
        auto response = logs ? message_response(request, http::status::bad_request,
                                                "level must be one of debug, info, warning, "
                                                "error, silent")
                             : message_response(request, http::status::not_found,
                                                "no stream at " + std::string(request.target()));
        response.keep_alive(false);
        boost::system::error_code ec;
        co_await http::async_write(stream, response, asio::redirect_error(use_awaitable, ec));
        co_return;
    }
    auto session = std::make_shared<WebSocketSession>(std::move(stream));
    auto& socket = session->socket();
    // The deadline from the HTTP session is still set on the stream and would cut the WebSocket
    // off, so it is lifted before the WebSocket's own timeouts take over.
    beast::get_lowest_layer(socket).expires_never();
    socket.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    socket.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(http::field::server, "vortan"); }));
    auto executor = co_await asio::this_coro::executor;
    // Lines logged once the client holds the upgrade answer are its to see, so
    // the subscription starts before the answer is sent; they wait in the queue.
    std::optional<LogSubscription> subscription;
    if (logs) {
        // A weak pointer, so that the log's callback does not keep a finished session alive.
        std::weak_ptr<WebSocketSession> weak = session;
        subscription.emplace(core.log().subscribe(
            *level, [weak, executor](LogLevel line_level, const std::string& text) {
                auto message = json_text({{"type", log_level_name(line_level)}, {"payload", text}});
                // The callback may run outside the session's executor, so enqueue is posted there.
                // The message is built beforehand, as text is a reference that may not outlast the
                // call.
                asio::post(executor, [weak, message = std::move(message)]() mutable {
                    if (auto alive = weak.lock())
                        alive->enqueue(std::move(message));
                });
            }));
    }
    boost::system::error_code ec;
    // The HTTP parser has already consumed the upgrade request, so it is handed over instead of
    // being read from the socket.
    co_await socket.async_accept(request, asio::redirect_error(use_awaitable, ec));
    if (ec)
        co_return;
    // Started after the handshake, since no message may be written before it; log lines queued
    // meanwhile go out first.
    asio::co_spawn(executor, session->write_loop(), asio::detached);
    if (traffic)
        asio::co_spawn(executor, send_traffic(session, core), asio::detached);
    if (connections)
        asio::co_spawn(executor, send_connections(session, core), asio::detached);
    // Awaited rather than spawned, so that the log subscription, a local here, lasts as long as
    // the client stays.
    co_await session->read_loop();
}

} // namespace vortan
