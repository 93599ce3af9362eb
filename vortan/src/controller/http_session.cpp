/*
 * Serves one controller connection from its first request to its end. Each round reads a request
 * under limits of time and size, passes it to handle_request and writes the answer, until an error
 * or a response without keep-alive ends the loop. A WebSocket upgrade leaves the loop for good and
 * gives the stream to serve_websocket.
 */
#include "controller/http_session.h"

#include "controller/request_handler.h"
#include "controller/websocket_session.h"
#include "core.h"

namespace vortan {

namespace {
constexpr auto request_timeout = std::chrono::seconds(30);
constexpr std::uint64_t body_limit = 1024 * 1024;
constexpr std::uint32_t header_limit = 16 * 1024;
} // namespace

awaitable<void> serve_controller_connection(Core& core, tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    // Lives outside the loop because a read may take in the start of the next request, which the
    // next round must find here.
    beast::flat_buffer buffer;
    for (;;) {
        // A parser handles a single message, so each round needs a new one.
        http::request_parser<http::string_body> parser;
        parser.body_limit(body_limit);
        parser.header_limit(header_limit);
        // Also bounds how long a kept-alive connection may sit idle between requests.
        stream.expires_after(request_timeout);
        boost::system::error_code ec;
        co_await http::async_read(stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
        // The peer has gone or gone quiet, so there is nobody to answer.
        if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
            ec == asio::error::eof || ec == asio::error::connection_reset)
            break;
        if (ec) {
            // No complete request exists to answer, so a default one supplies the HTTP version.
            ControllerRequest bad;
            auto status = ec == http::error::body_limit ? http::status::payload_too_large
                          : ec == http::error::header_limit
                              ? http::status::request_header_fields_too_large
                              : http::status::bad_request;
            auto response = message_response(bad, status, "bad request: " + ec.message());
            response.keep_alive(false);
            co_await http::async_write(stream, response, asio::redirect_error(use_awaitable, ec));
            break;
        }
        auto request = parser.release();
        if (websocket::is_upgrade(request)) {
            // An upgrade does not pass through handle_request, so the same refusal has to be
            // applied here.
            if (auto refusal = refuse_outsider(core, request)) {
                refusal->keep_alive(false);
                co_await http::async_write(stream, *refusal,
                                           asio::redirect_error(use_awaitable, ec));
                break;
            }
            // The stream is moved away, so this returns at once instead of reaching the shutdown
            // below.
            co_await serve_websocket(core, std::move(stream), std::move(request));
            co_return;
        }
        auto response = co_await handle_request(core, request);
        bool keep_alive = response.keep_alive();
        // Handling may outlast the deadline set before the read, since a delay test may ask for up
        // to 60 seconds; the write gets its own.
        stream.expires_after(request_timeout);
        co_await http::async_write(stream, response, asio::redirect_error(use_awaitable, ec));
        if (ec || !keep_alive)
            break;
    }
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

} // namespace vortan
