/*
 * Accepts proxy clients on one port and serves SOCKS5 or HTTP, told apart by the first byte. Each
 * connection gets an InboundSession on its own strand, which parses the request, lets connect_to()
 * route it and open the outbound, then relays. SOCKS5 and HTTP CONNECT end in tunnel(), which
 * gives both sockets away; plain HTTP requests are rewritten and relayed one by one in
 * exchange_http(). Both share buffer_, which may hold bytes beyond the message just parsed, so
 * each step consumes exactly what it used.
 */
#include "mixed_inbound.h"

#include "core.h"
#include "relay.h"

#include <array>
#include <optional>

namespace vortan {

namespace {

enum SocksReply : std::uint8_t {
    socks_succeeded = 0,
    socks_general_failure = 1,
    socks_not_allowed = 2,
    socks_host_unreachable = 4,
    socks_connection_refused = 5,
    socks_command_not_supported = 7,
    socks_address_type_not_supported = 8,
};

// Several failures share a reply code, so a client cannot tell a timeout from an unreachable host;
// the log line has the detail.
SocksReply socks_reply_for(OutboundFailure failure) {
    switch (failure) {
    case OutboundFailure::Rejected:
        return socks_not_allowed;
    case OutboundFailure::Refused:
        return socks_connection_refused;
    case OutboundFailure::Unreachable:
    case OutboundFailure::TimedOut:
        return socks_host_unreachable;
    case OutboundFailure::Upstream:
    case OutboundFailure::General:
        return socks_general_failure;
    }
    return socks_general_failure;
}

http::status http_status_for(OutboundFailure failure) {
    switch (failure) {
    case OutboundFailure::Rejected:
        return http::status::forbidden;
    case OutboundFailure::TimedOut:
        return http::status::gateway_timeout;
    default:
        return http::status::bad_gateway;
    }
}

// Splits "host:port" or "[v6]:port"; the port is required.
std::optional<Destination> parse_authority(std::string_view authority, std::uint16_t fallback) {
    // Without a port, or with nothing after the colon, the fallback counts. CONNECT passes 0,
    // which the range check at the end refuses, so there a port is needed; a plain URL passes 80.
    std::string host;
    std::string_view port_text;
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = std::string(authority.substr(1, close - 1));
        auto rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':')
                return std::nullopt;
            port_text = rest.substr(1);
        }
    } else {
        // With no colon, rfind gives npos and substr takes the whole text as host.
        auto colon = authority.rfind(':');
        host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos)
            port_text = authority.substr(colon + 1);
    }
    if (host.empty())
        return std::nullopt;
    int port = fallback;
    if (!port_text.empty()) {
        port = 0;
        // The size check comes before the next digit is added, so port stays below 655360 and
        // cannot overflow. "70000" passes the loop and is refused by the range check after it.
        for (char c : port_text) {
            if (c < '0' || c > '9' || port > 65535)
                return std::nullopt;
            port = port * 10 + (c - '0');
        }
    }
    if (port < 1 || port > 65535)
        return std::nullopt;
    return Destination{host, static_cast<std::uint16_t>(port)};
}

// Serves one client connection. The coroutine started in accept_next() owns the session, so
// returning from run() at any point destroys it and closes the sockets it still holds.
class InboundSession : public std::enable_shared_from_this<InboundSession> {
public:
    InboundSession(Core& core, tcp::socket socket, int protocols)
        : core_(core), stream_(std::move(socket)), protocols_(protocols) {
        // The client may have left already; the session then goes on under the name "?" and ends
        // at its first read.
        boost::system::error_code ec;
        auto peer = stream_.socket().remote_endpoint(ec);
        peer_ = ec ? "?" : Destination{peer.address().to_string(), peer.port()}.text();
    }

    awaitable<void> run() {
        // One deadline for the opening bytes and the whole SOCKS5 request, so a client that sends
        // a byte now and then gains no time.
        stream_.expires_after(core_.timeouts().handshake);
        if (!co_await ensure(1))
            co_return;
        // A SOCKS5 greeting starts with the version byte 5, which no HTTP method does. Nothing is
        // consumed, as both protocols parse from this byte. A client whose protocol is switched
        // off gets no answer, just a closed connection.
        bool socks = static_cast<std::uint8_t>(peek(0)) == 5;
        if (socks && (protocols_ & inbound_socks5))
            co_await serve_socks5();
        else if (!socks && (protocols_ & inbound_http))
            co_await serve_http();
    }

private:
    // Valid only for positions that ensure() has confirmed.
    char peek(std::size_t i) const { return static_cast<const char*>(buffer_.data().data())[i]; }

    // Reads until the buffer holds `size` bytes; false when the client went away.
    awaitable<bool> ensure(std::size_t size) {
        // One read may bring more than was asked for; the surplus stays in buffer_ for the next
        // step. An expired deadline comes back as an error too, and so as false.
        boost::system::error_code ec;
        while (buffer_.size() < size) {
            auto n = co_await stream_.async_read_some(buffer_.prepare(1024),
                                                      asio::redirect_error(use_awaitable, ec));
            if (ec)
                co_return false;
            buffer_.commit(n);
        }
        co_return true;
    }

    awaitable<void> send(std::string data) {
        // The error is dropped, because the next read or write on a broken connection fails as
        // well. Taking data by value keeps it in the coroutine's frame until the write is done.
        boost::system::error_code ec;
        co_await asio::async_write(stream_, asio::buffer(data),
                                   asio::redirect_error(use_awaitable, ec));
    }

    awaitable<void> socks_reply(SocksReply reply) {
        // Bound address 0.0.0.0:0: clients do not use it for CONNECT.
        std::string answer(10, '\0');
        // Ten bytes: version, reply code, a zero, address type 1 for IPv4, then four address bytes
        // and two port bytes left at zero.
        answer[0] = 5;
        answer[1] = static_cast<char>(reply);
        answer[3] = 1;
        co_await send(answer);
    }

    awaitable<void> serve_socks5() {
        if (!co_await ensure(2))
            co_return;
        // The cast matters where char is signed: a count of 200 would otherwise read as -56.
        std::size_t method_count = static_cast<std::uint8_t>(peek(1));
        if (!co_await ensure(2 + method_count))
            co_return;
        bool no_auth = false;
        for (std::size_t i = 0; i < method_count; ++i)
            no_auth = no_auth || peek(2 + i) == 0;
        // Drops the greeting, so the offsets for the request below start from 0 again.
        buffer_.consume(2 + method_count);
        if (!no_auth) {
            core_.log().warning("[SOCKS5] " + peer_ + " offers no method without authentication");
            std::string refusal("\x05\xff", 2);
            co_await send(refusal);
            co_return;
        }
        std::string accepted("\x05\x00", 2);
        co_await send(accepted);
        if (!co_await ensure(4))
            co_return;
        auto command = static_cast<std::uint8_t>(peek(1));
        auto address_type = static_cast<std::uint8_t>(peek(3));
        if (peek(0) != 5) {
            core_.log().warning("[SOCKS5] " + peer_ + " sent a malformed request");
            co_await socks_reply(socks_general_failure);
            co_return;
        }
        if (command != 1) {
            core_.log().warning("[SOCKS5] " + peer_ + " asked for unsupported command " +
                                std::to_string(command));
            co_await socks_reply(socks_command_not_supported);
            co_return;
        }
        Destination destination;
        std::size_t request_size = 0;
        if (address_type == 1 || address_type == 4) {
            // A request with an IPv4 address has 4 + 4 + 2 = 10 bytes, one with IPv6 4 + 16 + 2 =
            // 22.
            std::size_t length = address_type == 1 ? 4 : 16;
            request_size = 4 + length + 2;
            if (!co_await ensure(request_size))
                co_return;
            // Taken only after ensure(), because reading more may move the buffer's storage.
            const auto* bytes = static_cast<const unsigned char*>(buffer_.data().data()) + 4;
            if (address_type == 1) {
                asio::ip::address_v4::bytes_type raw;
                std::copy(bytes, bytes + 4, raw.begin());
                destination.host = asio::ip::address_v4(raw).to_string();
            } else {
                asio::ip::address_v6::bytes_type raw;
                std::copy(bytes, bytes + 16, raw.begin());
                destination.host = asio::ip::address_v6(raw).to_string();
            }
        } else if (address_type == 3) {
            if (!co_await ensure(5))
                co_return;
            // A host name is preceded by its length in one byte, so it has at most 255. For
            // "example.com" the request is 5 + 11 + 2 = 18 bytes long.
            std::size_t length = static_cast<std::uint8_t>(peek(4));
            request_size = 5 + length + 2;
            if (!co_await ensure(request_size))
                co_return;
            destination.host.assign(static_cast<const char*>(buffer_.data().data()) + 5, length);
        } else {
            co_await socks_reply(socks_address_type_not_supported);
            co_return;
        }
        // The port is the last two bytes, high byte first: 0x01 0xBB gives 1 * 256 + 187 = 443.
        destination.port =
            static_cast<std::uint16_t>((static_cast<std::uint8_t>(peek(request_size - 2)) << 8) |
                                       static_cast<std::uint8_t>(peek(request_size - 1)));
        // Leaves just what the client sent after its request, which tunnel() passes on.
        buffer_.consume(request_size);
        if (destination.host.empty() || destination.port == 0) {
            co_await socks_reply(socks_address_type_not_supported);
            co_return;
        }
        if (!co_await connect_to(destination, "SOCKS5")) {
            co_await socks_reply(socks_reply_for(failure_));
            co_return;
        }
        // Has to go out before the tunnel starts, or the client would take the destination's first
        // bytes for the reply.
        co_await socks_reply(socks_succeeded);
        co_await tunnel();
    }

    // Opens the routed outbound into outbound_, logging the decision or the
    // failure (kept in failure_). The result goes through members because GCC 12
    // mishandles non-trivial values returned across co_await.
    awaitable<bool> connect_to(Destination destination, std::string protocol) {
        auto line = "[" + protocol + "] " + peer_ + " --> " + destination.text();
        // Stays empty if routing itself fails, so the failure line names a rule only when one was
        // found.
        std::string via;
        std::string error_text;
        bool connected = false;
        try {
            RouteDecision decision = co_await core_.route(destination);
            via = " match " + decision.rule + " using " + decision.chain;
            // Counted from the end of routing, so time spent choosing a node does not shorten the
            // time to connect.
            auto deadline = std::chrono::steady_clock::now() + core_.timeouts().connect;
            bool ipv6 = core_.settings().ipv6;
            OutboundStream stream =
                co_await open_outbound(decision.node, destination, ipv6, deadline);
            outbound_.emplace(std::move(stream));
            connected = true;
        } catch (const OutboundError& error) {
            failure_ = error.failure();
            error_text = error.what();
        }
        // A rejection is logged as information, as the rules asked for it; other failures are
        // warnings.
        if (connected)
            core_.log().info(line + via);
        else
            core_.log().log(failure_ == OutboundFailure::Rejected ? LogLevel::Info
                                                                  : LogLevel::Warning,
                            line + via + " failed: " + error_text);
        co_return connected;
    }

    // Hands the connection over to the byte relay, with what the client already sent.
    awaitable<void> tunnel() {
        // Both values are moved out before outbound_ is emptied, which marks it as used up.
        tcp::socket outbound = std::move(outbound_->socket);
        std::string to_client = std::move(outbound_->pending);
        outbound_.reset();
        // Clients may send data right behind the request without waiting for the answer. Those
        // bytes have left the client's socket, so the relay would never see them; they go out
        // first and are counted here.
        if (buffer_.size() > 0) {
            boost::system::error_code ec;
            auto sent = co_await asio::async_write(outbound, buffer_.data(),
                                                   asio::redirect_error(use_awaitable, ec));
            if (ec)
                co_return;
            core_.traffic().up += sent;
            buffer_.consume(buffer_.size());
        }
        stream_.expires_never();
        // After this stream_ no longer has a socket, and the callers return without using it.
        tcp::socket client = stream_.release_socket();
        co_await relay(std::move(client), std::move(outbound), std::move(to_client),
                       core_.traffic(), core_.timeouts().idle);
    }

    void fail_with(http::status status, std::string why) {
        // Only records the error. serve_http() sends it once exchange_http() has returned, so the
        // exchange can leave from any depth.
        error_status_ = status;
        error_text_ = std::move(why);
    }

    awaitable<void> serve_http() {
        // An empty error_status_ means the connection was served, handed to a tunnel or lost, and
        // no error answer may follow.
        co_await exchange_http();
        if (!error_status_)
            co_return;
        http::response<http::string_body> response{*error_status_, 11};
        response.set(http::field::content_type, "text/plain; charset=utf-8");
        response.keep_alive(false);
        response.body() = error_text_ + "\n";
        // Needs the final body, as it derives Content-Length from it.
        response.prepare_payload();
        boost::system::error_code ec;
        // A new deadline, because the one in force may have run out while the outbound was being
        // opened.
        stream_.expires_after(core_.timeouts().handshake);
        co_await http::async_write(stream_, response, asio::redirect_error(use_awaitable, ec));
        // Ends the sending side after the answer, which tells the client that nothing more will
        // come.
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    }

    // Serves requests until the connection ends; an error for the client is
    // left in error_status_ / error_text_.
    awaitable<void> exchange_http() {
        // These three outlive a single request, so consecutive requests to the same host and port
        // share one upstream connection.
        std::optional<beast::tcp_stream> upstream;
        beast::flat_buffer upstream_buffer;
        std::string upstream_key;
        for (bool first = true;; first = false) {
            http::request_parser<http::buffer_body> parser;
            parser.header_limit(16 * 1024);
            // The body may be of any size, since relay_message() passes it on in chunks and never
            // holds it whole. Only the header has a limit, 16 KiB.
            parser.body_limit(std::numeric_limits<std::uint64_t>::max());
            // The first request must arrive within the handshake time; later ones on a kept
            // connection may take the idle time.
            stream_.expires_after(first ? core_.timeouts().handshake : core_.timeouts().idle);
            boost::system::error_code ec;
            co_await http::async_read_header(stream_, buffer_, parser,
                                             asio::redirect_error(use_awaitable, ec));
            if (ec == http::error::header_limit) {
                core_.log().warning("[HTTP] " + peer_ + " sent an oversized request header");
                fail_with(http::status::request_header_fields_too_large,
                          "request header too large");
                co_return;
            }
            // The ordinary ways for a client to leave, including a kept connection that went
            // quiet, so nothing is logged or answered.
            if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
                ec == asio::error::eof || ec == asio::error::connection_reset)
                co_return;
            if (ec) {
                core_.log().warning("[HTTP] " + peer_ +
                                    " sent a malformed request: " + ec.message());
                fail_with(http::status::bad_request, "malformed request: " + ec.message());
                co_return;
            }
            auto& request = parser.get();
            if (request.method() == http::verb::connect) {
                // Fallback 0 makes the port mandatory, as CONNECT has no default one.
                auto destination = parse_authority(request.target(), 0);
                if (!destination) {
                    fail_with(http::status::bad_request, "CONNECT needs host:port");
                    co_return;
                }
                if (!co_await connect_to(*destination, "HTTP")) {
                    fail_with(http_status_for(failure_), "cannot reach " + destination->text());
                    co_return;
                }
                std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
                // Must reach the client ahead of any tunnelled byte.
                co_await send(established);
                co_await tunnel();
                co_return;
            }
            std::string_view target = request.target();
            if (!target.starts_with("http://")) {
                fail_with(http::status::bad_request,
                          "this is a proxy port: send CONNECT or an absolute http:// URL");
                co_return;
            }
            target.remove_prefix(7);
            auto slash = target.find('/');
            auto destination = parse_authority(target.substr(0, slash), 80);
            if (!destination) {
                fail_with(http::status::bad_request, "bad URL host");
                co_return;
            }
            std::string path =
                slash == std::string_view::npos ? "/" : std::string(target.substr(slash));
            // Routing happens only here, so requests that reuse the upstream keep the node chosen
            // for the first one.
            if (!upstream || upstream_key != destination->text()) {
                upstream.reset();
                if (!co_await connect_to(*destination, "HTTP")) {
                    fail_with(http_status_for(failure_), "cannot reach " + destination->text());
                    co_return;
                }
                upstream.emplace(std::move(outbound_->socket));
                // Bytes left from the previous upstream must not be read as part of this one's
                // answer. What arrived while the new one was being opened goes in instead, ahead
                // of anything read later.
                upstream_buffer.clear();
                const auto& pending = outbound_->pending;
                asio::buffer_copy(upstream_buffer.prepare(pending.size()), asio::buffer(pending));
                upstream_buffer.commit(pending.size());
                outbound_.reset();
                upstream_key = destination->text();
            }
            // Read before the request is changed for the upstream, as keep_alive(true) below would
            // hide what the client asked for.
            bool client_keep_alive = request.keep_alive();
            bool head = request.method() == http::verb::head;
            // A server expects the path alone; the absolute form is for proxies. path is a copy,
            // as target pointed into the text replaced here.
            request.target(path);
            // Meant for this proxy and not for the server, as are the proxy credentials.
            request.erase("Proxy-Connection");
            request.erase(http::field::proxy_authorization);
            // One response is read per request, so an interim 100 Continue would be taken for the
            // final one. Without this header the server has no reason to send it.
            request.erase(http::field::expect);
            // Asks the server to keep the connection whatever the client wants, so that a later
            // request can reuse it.
            request.keep_alive(true);
            if (!co_await relay_message(stream_, buffer_, parser, *upstream, core_.traffic().up))
                co_return;

            http::response_parser<http::buffer_body> response_parser;
            response_parser.body_limit(std::numeric_limits<std::uint64_t>::max());
            // The answer to HEAD may state a length but has no body; without this the parser would
            // wait for one.
            response_parser.skip(head);
            upstream->expires_after(core_.timeouts().idle);
            co_await http::async_read_header(*upstream, upstream_buffer, response_parser,
                                             asio::redirect_error(use_awaitable, ec));
            if (ec == beast::error::timeout) {
                core_.log().warning("[HTTP] " + destination->text() + " did not answer in time");
                fail_with(http::status::gateway_timeout,
                          destination->text() + " did not answer in time");
                co_return;
            }
            if (ec) {
                // No byte of the response has gone to the client yet, so a proper error answer is
                // still possible. Once the relay below has begun it is not, and a failure just
                // ends the connection.
                fail_with(http::status::bad_gateway,
                          "bad answer from " + destination->text() + ": " + ec.message());
                co_return;
            }
            bool upstream_reusable = response_parser.keep_alive();
            // A response without a stated length ends when the server closes, and keep_alive() is
            // then false. The client can learn that end only from its own connection closing, so
            // both must be reusable to go on.
            bool keep_client = client_keep_alive && upstream_reusable;
            response_parser.get().keep_alive(keep_client);
            if (!co_await relay_message(*upstream, upstream_buffer, response_parser, stream_,
                                        core_.traffic().down))
                co_return;
            if (!keep_client) {
                stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
                co_return;
            }
            if (!upstream_reusable)
                upstream.reset();
        }
    }

    // Streams one message from `input` to `output` in chunks; false on any error.
    template <bool isRequest>
    awaitable<bool> relay_message(beast::tcp_stream& input, beast::flat_buffer& input_buffer,
                                  http::parser<isRequest, http::buffer_body>& parser,
                                  beast::tcp_stream& output, std::atomic<std::uint64_t>& counter) {
        // Works on the parser's own message, so header changes made by the caller are what gets
        // sent. The header goes out with the first write and is counted too.
        http::serializer<isRequest, http::buffer_body> serializer{parser.get()};
        std::array<char, 16 * 1024> chunk;
        boost::system::error_code ec;
        do {
            auto& body = parser.get().body();
            if (!parser.is_done()) {
                // The parser fills the chunk and lowers body.size to the room left. If 1000 of the
                // 16384 bytes arrive, 15384 remain, and the subtraction below gives the 1000 to
                // send.
                body.data = chunk.data();
                body.size = chunk.size();
                input.expires_after(core_.timeouts().idle);
                co_await http::async_read(input, input_buffer, parser,
                                          asio::redirect_error(use_awaitable, ec));
                // Not a failure: the chunk is full and the message goes on. When writing, the same
                // code means the chunk has been sent and the serializer wants another.
                if (ec == http::error::need_buffer)
                    ec = {};
                if (ec)
                    co_return false;
                body.size = chunk.size() - body.size;
                body.data = chunk.data();
                // Tells the serializer whether to expect another chunk or to finish the message.
                body.more = !parser.is_done();
            } else {
                // A message whose end was parsed with its header, such as a GET request, needs
                // just one write, with no body.
                body.data = nullptr;
                body.size = 0;
                body.more = false;
            }
            // Both deadlines are renewed for each chunk, so a long transfer may take any time as
            // long as it keeps moving.
            output.expires_after(core_.timeouts().idle);
            auto written = co_await http::async_write(output, serializer,
                                                      asio::redirect_error(use_awaitable, ec));
            if (ec == http::error::need_buffer)
                ec = {};
            if (ec)
                co_return false;
            counter += written;
        } while (!parser.is_done() && !serializer.is_done());
        co_return true;
    }

    Core& core_;
    beast::tcp_stream stream_;
    // Client bytes read but not yet used; it has to be shared by all steps, or data that came
    // along with an earlier message would be lost.
    beast::flat_buffer buffer_;
    int protocols_;
    std::string peer_;
    // Filled by a successful connect_to() and emptied by whoever takes the connection over.
    std::optional<OutboundStream> outbound_;
    // Meaningful only after connect_to() has returned false.
    OutboundFailure failure_ = OutboundFailure::General;
    std::optional<http::status> error_status_;
    std::string error_text_;
};

} // namespace

std::shared_ptr<MixedInbound> MixedInbound::open(Core& core, const std::string& address,
                                                 std::uint16_t port, int protocols) {
    // A bad address, or a port that cannot be opened or bound, throws from here on, so the caller
    // gets either a listening inbound or an exception.
    tcp::endpoint endpoint(asio::ip::make_address(address), port);
    tcp::acceptor acceptor(core.executor());
    acceptor.open(endpoint.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(asio::socket_base::max_listen_connections);
    auto inbound = std::make_shared<MixedInbound>(core, std::move(acceptor), protocols);
    // Must wait until make_shared has returned, since accept_next() calls shared_from_this(). That
    // is why the constructor does not start it.
    inbound->accept_next();
    return inbound;
}

// The port is read back from the acceptor, so a request for port 0 shows the number the system
// picked.
MixedInbound::MixedInbound(Core& core, tcp::acceptor acceptor, int protocols)
    : core_(core), acceptor_(std::move(acceptor)), protocols_(protocols),
      port_(acceptor_.local_endpoint().port()) {}

void MixedInbound::close() {
    // The lock keeps this apart from accept_next() on another thread. The aborted accept then
    // drops its pointer to the inbound, while sessions already running go on.
    std::lock_guard lock(mutex_);
    boost::system::error_code ignored;
    acceptor_.close(ignored);
}

void MixedInbound::accept_next() {
    std::lock_guard lock(mutex_);
    if (!acceptor_.is_open())
        return;
    // A strand for each connection: the handlers of one session never run at once, while different
    // sessions may run in parallel.
    auto strand = asio::make_strand(core_.executor());
    acceptor_.async_accept(strand, [self = shared_from_this(), strand](boost::system::error_code ec,
                                                                       tcp::socket socket) {
        if (ec == asio::error::operation_aborted)
            return;
        if (ec) {
            self->core_.log().warning("inbound port " + std::to_string(self->port_) + ": " +
                                      ec.message());
            // The timer is shared with its own handler, or it would be destroyed, and the wait
            // cancelled, on return. If close() comes during the pause, accept_next() finds the
            // acceptor closed and stops.
            auto pause = std::make_shared<asio::steady_timer>(strand, accept_retry_pause);
            pause->async_wait([self, pause](boost::system::error_code) { self->accept_next(); });
            return;
        }
        auto session =
            std::make_shared<InboundSession>(self->core_, std::move(socket), self->protocols_);
        // The lambda holds the session for as long as its coroutine runs.
        asio::co_spawn(
            strand, [session]() -> awaitable<void> { co_await session->run(); }, asio::detached);
        self->accept_next();
    });
}

} // namespace vortan
