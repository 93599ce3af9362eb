/*
 * Times one HTTP GET sent through a node. parse_http_url turns the address into a destination and
 * a request target, and measure_http_get opens the connection, adds TLS for https and lets
 * exchange_get send the request and read the answer's header. Within measure_http_get socket, TLS
 * and HTTP errors meet in one error code, which is sorted into an OutboundError after the
 * exchange. The clock covers the proxy handshake and the TLS handshake as well as the answer.
 */
#include "outbound/delay_test.h"

#include "ascii_case.h"
#include "outbound/outbound_channel.h"
#include "outbound/tls_client.h"
#include "wire/authority.h"

#include <algorithm>

namespace vortan {

// Cuts the URL into scheme, authority and target, and gives nothing if a part does not fit. A
// space or line break would end the request line early or add a header, hence the check over the
// whole string; bytes from 0x80 up pass, as they are compared unsigned.
std::optional<HttpUrl> parse_http_url(const std::string& url) {
    // The target goes into the request line as it stands.
    if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c <= ' ' || c == 0x7f; }))
        return std::nullopt;
    std::string_view rest = url;
    auto scheme_end = rest.find("://");
    if (scheme_end == std::string_view::npos)
        return std::nullopt;
    std::string scheme = ascii_lower(rest.substr(0, scheme_end));
    if (scheme != "http" && scheme != "https")
        return std::nullopt;
    rest.remove_prefix(scheme_end + 3);
    auto path_start = rest.find_first_of("/?#");
    auto authority = rest.substr(0, path_start);
    // User information before the host is refused, while an '@' later in the path or query is fine
    // because the authority has already been cut off.
    if (authority.find('@') != std::string_view::npos)
        return std::nullopt;
    HttpUrl result;
    result.tls = scheme == "https";
    result.target =
        path_start == std::string_view::npos ? "/" : std::string(rest.substr(path_start));
    if (auto hash = result.target.find('#'); hash != std::string::npos)
        result.target.erase(hash);
    if (result.target.empty() || result.target[0] != '/')
        result.target.insert(0, "/");
    auto parsed = wire::parse_authority(authority);
    if (!parsed || parsed->port == 0)
        return std::nullopt;
    // A port missing from the URL falls back to the scheme's default, whereas an explicit 0 was
    // refused above.
    result.destination = Destination{parsed->host, parsed->port.value_or(result.tls ? 443 : 80)};
    return result;
}

namespace {

// Sends the GET and reads the answer's header over `stream`, keeping its status.
// The request is written as text and the header fed to a parser by hand: Beast's
// composed HTTP operations over a TLS stream cost minutes of compile time here.
template <class Stream>
awaitable<void> exchange_get(Stream& stream, const HttpUrl& url, unsigned& status,
                             boost::system::error_code& ec) {
    auto host = url.destination.text();
    // The default port is left out of the Host header. Searching from the end finds the port's
    // colon even in "[::1]:80", which becomes "[::1]".
    if (url.destination.port == (url.tls ? 443 : 80))
        host.resize(host.rfind(':'));
    auto request = "GET " + url.target + " HTTP/1.1\r\nHost: " + host +
                   "\r\nUser-Agent: vortan-delay-test\r\nConnection: close\r\n\r\n";
    co_await asio::async_write(stream, asio::buffer(request),
                               asio::redirect_error(use_awaitable, ec));
    beast::flat_buffer buffer;
    http::response_parser<http::empty_body> parser;
    while (!ec && !parser.is_header_done()) {
        auto read = co_await stream.async_read_some(buffer.prepare(4096),
                                                    asio::redirect_error(use_awaitable, ec));
        buffer.commit(read);
        if (ec)
            break;
        // The parser reports need_more for an incomplete header. That is no failure: the bytes it
        // did not consume stay in the buffer, and the next read adds to them.
        buffer.consume(parser.put(buffer.data(), ec));
        if (ec == http::error::need_more)
            ec = {};
    }
    if (!ec)
        status = parser.get().result_int();
}

} // namespace

// Returns at least 1, or throws. The steps share one absolute deadline, so time spent on
// connecting is taken from what the request has left.
awaitable<int> measure_http_get(const NodeSpec& node, const HttpUrl& url, bool ipv6,
                                Deadline deadline) {
    auto start = std::chrono::steady_clock::now();
    OutboundStream outbound = co_await open_outbound(node, url.destination, ipv6, deadline);
    OutboundChannel stream(std::move(outbound));
    stream.expires_at(deadline);
    boost::system::error_code ec;
    unsigned status = 0;
    if (url.tls) {
        TlsOptions options{url.destination.host, true, {"http/1.1"}};
        auto label = "the test address " + url.destination.text();
        ssl::stream<OutboundChannel&> tls(stream, tls_context(true));
        prepare_tls(tls.native_handle(), options, url.destination.text(), label);
        co_await tls.async_handshake(ssl::stream_base::client,
                                     asio::redirect_error(use_awaitable, ec));
        // Timeouts and errors that the channel explains itself are left to the checks below, which
        // describe them better than a TLS message would.
        if (ec && ec != beast::error::timeout && stream.codec_error().empty())
            throw tls_handshake_error(tls.native_handle(), options, ec, label);
        if (!ec)
            co_await exchange_get(tls, url, status, ec);
    } else {
        co_await exchange_get(stream, url, status, ec);
    }
    // The order matters: a timeout comes first, then the channel's own explanation, and the bare
    // error code is used when neither applies.
    if (ec == beast::error::timeout)
        throw OutboundError(OutboundFailure::TimedOut, "the test timed out");
    if (ec && !stream.codec_error().empty())
        throw OutboundError(OutboundFailure::Upstream, stream.codec_error());
    if (ec)
        throw OutboundError(OutboundFailure::General,
                            "no HTTP answer from " + url.destination.text() + ": " + ec.message());
    // Any other answer may come from a server that is no proxy at all, such as
    // a node's fallback web page.
    if (status < 200 || status >= 400)
        throw OutboundError(OutboundFailure::Upstream,
                            "unexpected status " + std::to_string(status));
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - start)
                       .count();
    // An answer within the first millisecond is rounded down to 0 by the cast and reported as 1.
    co_return std::max<int>(1, static_cast<int>(elapsed));
}

} // namespace vortan
