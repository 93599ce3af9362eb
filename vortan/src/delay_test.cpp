/*
 * Times one HTTP GET through a chosen outbound. parse_http_url turns the URL text into a
 * destination and a request target, or refuses it; measure_http_get then opens the outbound, sends
 * the request and waits for the response header. A single deadline spans all of these steps, and
 * failures after the opening are thrown as OutboundError.
 */
#include "delay_test.h"

#include <algorithm>
#include <cctype>

namespace vortan {

std::optional<HttpUrl> parse_http_url(const std::string& url) {
    std::string_view rest = url;
    if (rest.size() < 7)
        return std::nullopt;
    std::string scheme(rest.substr(0, 7));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (scheme != "http://")
        return std::nullopt;
    rest.remove_prefix(7);
    auto path_start = rest.find_first_of("/?#");
    auto authority = rest.substr(0, path_start);
    if (authority.find('@') != std::string_view::npos)
        return std::nullopt;
    HttpUrl result;
    result.target =
        path_start == std::string_view::npos ? "/" : std::string(rest.substr(path_start));
    // A fragment is not sent to servers. Cutting it first can leave the target empty, as with
    // "#x", and the next step then makes it "/".
    if (auto hash = result.target.find('#'); hash != std::string::npos)
        result.target.erase(hash);
    if (result.target.empty() || result.target[0] != '/')
        result.target.insert(0, "/");
    std::string_view port_text;
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        result.destination.host = std::string(authority.substr(1, close - 1));
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':')
                return std::nullopt;
            port_text = authority.substr(close + 2);
        }
    } else {
        // The first colon splits host and port, so an IPv6 address without brackets is refused:
        // "::1" yields an empty host.
        auto colon = authority.find(':');
        result.destination.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos)
            port_text = authority.substr(colon + 1);
    }
    if (result.destination.host.empty())
        return std::nullopt;
    // No port, or a colon with nothing after it, means 80.
    int port = 80;
    if (!port_text.empty()) {
        port = 0;
        for (char c : port_text) {
            // Checking before the multiplication keeps the value at 655359 or less, so a long row
            // of digits cannot overflow the int.
            if (c < '0' || c > '9' || port > 65535)
                return std::nullopt;
            port = port * 10 + (c - '0');
        }
    }
    if (port < 1 || port > 65535)
        return std::nullopt;
    result.destination.port = static_cast<std::uint16_t>(port);
    return result;
}

awaitable<int> measure_http_get(const NodeSpec& node, const HttpUrl& url, bool ipv6,
                                Deadline deadline) {
    // The clock starts before the outbound opens, so the result includes connecting and any proxy
    // handshake.
    auto start = std::chrono::steady_clock::now();
    auto outbound = co_await open_outbound(node, url.destination, ipv6, deadline);
    beast::tcp_stream stream(std::move(outbound.socket));
    stream.expires_at(deadline);
    http::request<http::empty_body> request{http::verb::get, url.target, 11};
    auto port = url.destination.port;
    // The host was stored without brackets, but the Host header needs them around an IPv6 address.
    auto host = url.destination.host.find(':') != std::string::npos
                    ? "[" + url.destination.host + "]"
                    : url.destination.host;
    request.set(http::field::host, port == 80 ? host : host + ":" + std::to_string(port));
    request.set(http::field::user_agent, "vortan-delay-test");
    request.keep_alive(false);
    boost::system::error_code ec;
    co_await http::async_write(stream, request, asio::redirect_error(use_awaitable, ec));
    beast::flat_buffer buffer;
    // Bytes that arrived while the outbound was opening belong to the answer and must precede what
    // is read from the socket.
    auto& pending = outbound.pending;
    asio::buffer_copy(buffer.prepare(pending.size()), asio::buffer(pending));
    buffer.commit(pending.size());
    http::response_parser<http::empty_body> parser;
    // The parser is done after the header, so the body is not waited for.
    parser.skip(true);
    // After a failed write the read is skipped and the write's error is reported below.
    if (!ec)
        co_await http::async_read_header(stream, buffer, parser,
                                         asio::redirect_error(use_awaitable, ec));
    if (ec == beast::error::timeout)
        throw OutboundError(OutboundFailure::TimedOut, "the test timed out");
    if (ec)
        throw OutboundError(OutboundFailure::General,
                            "no HTTP answer from " + url.destination.text() + ": " + ec.message());
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - start)
                       .count();
    // An answer within the first millisecond counts as 1, so a successful test does not return 0.
    co_return std::max<int>(1, static_cast<int>(elapsed));
}

} // namespace vortan
