#include "inbound/http_proxy_session.h"

#include "core.h"
#include "outbound/outbound_channel.h"
#include "wire/authority.h"

#include <array>
#include <limits>

namespace vortan {

namespace {

// A rule's refusal becomes 403 and a timeout 504; other failures share 502.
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

// A CONNECT target or URL authority as a destination; the port falls back to
// `default_port` and must not be 0.
std::optional<Destination> destination_of(std::string_view authority,
                                          std::optional<std::uint16_t> default_port) {
    auto parsed = wire::parse_authority(authority);
    if (!parsed)
        return std::nullopt;
    // A port in the authority wins over the default. CONNECT passes no default, so a bare
    // "example.com" is refused there, while a URL with the same host gets 80.
    auto port = parsed->port ? parsed->port : default_port;
    if (!port || *port == 0)
        return std::nullopt;
    return Destination{parsed->host, *port};
}

// Beast's parsers and serializers are driven here by plain reads and writes:
// its composed HTTP operations cost minutes of compile time per stream type.

// Parses what `buffer` holds into `parser`, reading more while the parser needs
// more; ends with progress made, the body buffer full (http::error::need_buffer)
// or an error. At the end of the stream the parser learns of it, or the error is
// http::error::end_of_stream when nothing had come.
template <class Stream, class Parser>
awaitable<void> parse_some(Stream& stream, beast::flat_buffer& buffer, Parser& parser,
                           boost::system::error_code& ec) {
    // Bytes left from an earlier read are parsed before the socket is touched, since they may
    // already hold a whole message; an empty buffer goes straight to reading.
    for (bool parse = buffer.size() > 0;; parse = true) {
        if (parse) {
            // put() returns how much it used. The rest stays in the buffer, where the next message
            // may already have begun.
            buffer.consume(parser.put(buffer.data(), ec));
            if (ec != http::error::need_more)
                co_return;
        }
        ec = {};
        auto read = co_await stream.async_read_some(buffer.prepare(64 * 1024),
                                                    asio::redirect_error(use_awaitable, ec));
        if (ec == asio::error::eof) {
            ec = {};
            // The end of the stream completes a body that is delimited by closing, and is an error
            // for a message cut short; put_eof tells the two apart.
            if (parser.got_some())
                parser.put_eof(ec);
            else
                ec = http::error::end_of_stream;
            co_return;
        }
        if (ec)
            co_return;
        buffer.commit(read);
    }
}

// Body bytes that came along with the header stay in the buffer for relay_message.
template <class Stream, class Parser>
awaitable<void> parse_header(Stream& stream, beast::flat_buffer& buffer, Parser& parser,
                             boost::system::error_code& ec) {
    while (!ec && !parser.is_header_done())
        co_await parse_some(stream, buffer, parser, ec);
}

// Writes what `serializer` has until the message is out or its body buffer is
// used up (http::error::need_buffer); the bytes written.
template <class Stream, class Serializer>
awaitable<std::size_t> write_serialized(Stream& stream, Serializer& serializer,
                                        boost::system::error_code& ec) {
    std::size_t total = 0;
    std::vector<asio::const_buffer> pieces;
    while (!ec && !serializer.is_done()) {
        pieces.clear();
        // The pieces are views into the serializer's message and not copies, so they have to be
        // written before consume() moves on.
        serializer.next(ec, [&](boost::system::error_code&, const auto& buffers) {
            for (auto piece : beast::buffers_range_ref(buffers))
                pieces.push_back(piece);
        });
        if (ec)
            break;
        auto written =
            co_await asio::async_write(stream, pieces, asio::redirect_error(use_awaitable, ec));
        // Without this the next round would offer the same bytes again.
        serializer.consume(written);
        total += written;
    }
    co_return total;
}

// A complete answer that closes the connection, with `text` as its body.
std::string closing_answer(http::status status, const std::string& text) {
    auto reason = http::obsolete_reason(status);
    // The length counts the body exactly as sent: "bad URL host" with the newline that run() adds
    // gives 13.
    return "HTTP/1.1 " + std::to_string(static_cast<unsigned>(status)) + " " +
           std::string(reason.data(), reason.size()) +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
           std::to_string(text.size()) + "\r\n\r\n" + text;
}

// Lives for one client connection. The references to its core, stream and buffer stay valid
// because connection_ is held here; it is declared first since the others are initialized from it.
class HttpProxySession {
public:
    explicit HttpProxySession(std::shared_ptr<InboundConnection> connection)
        : connection_(std::move(connection)), core_(connection_->core()),
          client_(connection_->stream()), client_buffer_(connection_->buffer()) {}
    // self_ holds this object's address, so a copy would hand the closer a pointer to the wrong
    // session.
    HttpProxySession(const HttpProxySession&) = delete;
    HttpProxySession& operator=(const HttpProxySession&) = delete;

    // No error status means the connection ended quietly or was already answered, so nothing more
    // is written.
    awaitable<void> run() {
        co_await exchange_http();
        if (!error_status_)
            co_return;
        auto answer = closing_answer(*error_status_, error_text_ + "\n");
        boost::system::error_code ec;
        // The deadline left by the last operation may be nearly over, so the answer gets a fresh
        // one.
        client_.expires_after(core_.timeouts().handshake);
        co_await asio::async_write(client_, asio::buffer(answer),
                                   asio::redirect_error(use_awaitable, ec));
        // Closing just the sending side tells the client that the answer is complete.
        client_.socket().shutdown(tcp::socket::shutdown_send, ec);
    }

private:
    // Sends nothing itself: the caller must return from exchange_http at once. It may be used only
    // while no part of the current response has gone out, as run() writes a full response of its
    // own.
    void fail_with(http::status status, std::string why) {
        error_status_ = status;
        error_text_ = std::move(why);
    }

    // Lists the exchange with the upstream just opened. A close from the list
    // reaches the session on its own executor, and nothing once it has ended.
    void list_upstream() {
        listed_ = connection_->list_connection();
        // The weak pointer is locked after the post, on the session's executor, because the
        // session may end between the request to close and its handling.
        listed_->set_closer([session = std::weak_ptr(self_), executor = client_.get_executor()] {
            asio::post(executor, [session] {
                if (auto alive = session.lock())
                    (*alive)->close_both();
            });
        });
    }

    // Closing the sockets makes pending operations fail, and the session's coroutine then ends by
    // its usual error paths.
    void close_both() {
        boost::system::error_code ignored;
        client_.socket().close(ignored);
        if (upstream_)
            upstream_->lowest_layer().close(ignored);
    }

    // The channel and its list entry are set together and dropped together.
    void drop_upstream() {
        upstream_.reset();
        listed_.reset();
    }

    // Serves requests until the connection ends; an error for the client is
    // left in error_status_ / error_text_.
    awaitable<void> exchange_http() {
        // Kept across requests, because bytes read past one response belong to the next one from
        // the same upstream.
        beast::flat_buffer upstream_buffer;
        std::string upstream_key;
        // Each pass handles one request with a new parser, since a Beast parser reads a single
        // message.
        for (bool first = true;; first = false) {
            http::request_parser<http::buffer_body> parser;
            parser.header_limit(16 * 1024);
            // Beast's default body limit would cut off large uploads; bodies are streamed here, so
            // their size costs no memory.
            parser.body_limit(std::numeric_limits<std::uint64_t>::max());
            // The first request has to arrive within the handshake timeout; later ones may take
            // the longer idle time, 300 seconds by default.
            client_.expires_after(first ? core_.timeouts().handshake : core_.timeouts().idle);
            boost::system::error_code ec;
            co_await parse_header(client_, client_buffer_, parser, ec);
            if (ec == http::error::header_limit) {
                core_.log().warning("[HTTP] " + connection_->peer() +
                                    " sent an oversized request header");
                fail_with(http::status::request_header_fields_too_large,
                          "request header too large");
                co_return;
            }
            // The client left or stayed silent, so there is nobody to answer and nothing to log.
            if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
                ec == asio::error::eof || ec == asio::error::connection_reset)
                co_return;
            if (ec) {
                core_.log().warning("[HTTP] " + connection_->peer() +
                                    " sent a malformed request: " + ec.message());
                fail_with(http::status::bad_request, "malformed request: " + ec.message());
                co_return;
            }
            auto& request = parser.get();
            if (request.method() == http::verb::connect) {
                auto destination = destination_of(request.target(), std::nullopt);
                if (!destination) {
                    fail_with(http::status::bad_request, "CONNECT needs host:port");
                    co_return;
                }
                // The destination is reached before the 200 goes out, so a failure can still be
                // reported as an HTTP status.
                bool connected = co_await connection_->connect_to(*destination, "HTTP");
                if (!connected) {
                    fail_with(http_status_for(connection_->failure()),
                              "cannot reach " + destination->text());
                    co_return;
                }
                std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
                bool answered = co_await connection_->send(established);
                if (answered)
                    co_await connection_->tunnel();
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
            auto destination = destination_of(target.substr(0, slash), 80);
            if (!destination) {
                fail_with(http::status::bad_request, "bad URL host");
                co_return;
            }
            std::string path =
                slash == std::string_view::npos ? "/" : std::string(target.substr(slash));
            // A client may send requests for different hosts over one connection, so the upstream
            // is reused only for the same host and port.
            if (!upstream_ || upstream_key != destination->text()) {
                drop_upstream();
                // Requests go through the channel, not the relay: a header of any
                // size must not ride with the opening.
                bool connected =
                    co_await connection_->connect_to(*destination, "HTTP", Opening::AtOnce);
                if (!connected) {
                    fail_with(http_status_for(connection_->failure()),
                              "cannot reach " + destination->text());
                    co_return;
                }
                // The channel moves into the session so that it outlasts this request; resetting
                // the emptied optional leaves the connection without an outbound before the next
                // connect_to.
                upstream_.emplace(std::move(*connection_->outbound()));
                connection_->outbound().reset();
                list_upstream();
                // Leftovers from the previous upstream must not be parsed as the new one's answer.
                upstream_buffer.clear();
                upstream_key = destination->text();
            }
            // Read before the request is rewritten: keep_alive(true) below would hide that the
            // client asked to close.
            bool client_keep_alive = request.keep_alive();
            bool head = request.method() == http::verb::head;
            // From here the request is changed from proxy form to what an origin server expects, a
            // path in place of the full URL and no headers meant for the proxy.
            request.target(path);
            request.erase("Proxy-Connection");
            request.erase(http::field::proxy_authorization);
            // With Expect passed on, the upstream could send a 100 Continue, which the one
            // response read below would take for the answer.
            request.erase(http::field::expect);
            // The upstream is asked to stay open whatever the client wants, so that it can serve
            // the next request.
            request.keep_alive(true);
            bool sent = co_await relay_message(
                client_, client_buffer_, parser, *upstream_,
                ByteTally(core_.traffic().up, listed_ ? &listed_->up : nullptr));
            if (!sent)
                co_return;

            http::response_parser<http::buffer_body> response_parser;
            response_parser.body_limit(std::numeric_limits<std::uint64_t>::max());
            // An answer to HEAD may announce a length but carries no body; without this the parser
            // would wait for one.
            response_parser.skip(head);
            upstream_->expires_after(core_.timeouts().idle);
            co_await parse_header(*upstream_, upstream_buffer, response_parser, ec);
            // Nothing of the response has reached the client yet, so both failures here can still
            // be answered with a status.
            if (ec == beast::error::timeout) {
                core_.log().warning("[HTTP] " + destination->text() + " did not answer in time");
                fail_with(http::status::gateway_timeout,
                          destination->text() + " did not answer in time");
                co_return;
            }
            if (ec) {
                fail_with(http::status::bad_gateway,
                          "bad answer from " + destination->text() + ": " + ec.message());
                co_return;
            }
            bool upstream_reusable = response_parser.keep_alive();
            // Both sides must allow it. If the upstream marks the end of its body by closing, the
            // client can learn of that end only when its own connection closes too.
            bool keep_client = client_keep_alive && upstream_reusable;
            // Rewrites the Connection semantics of the header, so the client knows whether to send
            // another request here.
            response_parser.get().keep_alive(keep_client);
            bool relayed = co_await relay_message(
                *upstream_, upstream_buffer, response_parser, client_,
                ByteTally(core_.traffic().down, listed_ ? &listed_->down : nullptr));
            if (!relayed)
                co_return;
            if (!keep_client) {
                client_.socket().shutdown(tcp::socket::shutdown_send, ec);
                co_return;
            }
            if (!upstream_reusable)
                drop_upstream();
        }
    }

    // Streams one message from `input` to `output` in chunks; false on any error.
    template <bool isRequest, class Input, class Output>
    awaitable<bool> relay_message(Input& input, beast::flat_buffer& input_buffer,
                                  http::parser<isRequest, http::buffer_body>& parser,
                                  Output& output, ByteTally counter) {
        // The serializer refers to the parser's own message, so each chunk placed in the body
        // below is what it sends next.
        http::serializer<isRequest, http::buffer_body> serializer{parser.get()};
        std::array<char, 16 * 1024> chunk;
        boost::system::error_code ec;
        // The loop runs at least once, which sends the header of a message without a body.
        do {
            auto& body = parser.get().body();
            if (!parser.is_done()) {
                body.data = chunk.data();
                body.size = chunk.size();
                // Both deadlines are renewed for each chunk, so a long transfer is bounded by its
                // pauses and not by its total time.
                input.expires_after(core_.timeouts().idle);
                while (!ec && !parser.is_done())
                    co_await parse_some(input, input_buffer, parser, ec);
                // need_buffer means that the chunk is full, which is the normal way to stop here.
                if (ec == http::error::need_buffer)
                    ec = {};
                if (ec)
                    co_return false;
                // The parser advanced data and left the free space in size. A body of 20000 bytes
                // fills the first chunk, 16384 - 0, and the second has 12768 free, so 16384 -
                // 12768 = 3616 are sent.
                body.size = chunk.size() - body.size;
                body.data = chunk.data();
                body.more = !parser.is_done();
            } else {
                // The parser has finished, so an empty body with more = false lets the serializer
                // complete the message.
                body.data = nullptr;
                body.size = 0;
                body.more = false;
            }
            output.expires_after(core_.timeouts().idle);
            auto written = co_await write_serialized(output, serializer, ec);
            // The serializer has used up this chunk and wants the next.
            if (ec == http::error::need_buffer)
                ec = {};
            if (ec)
                co_return false;
            // Counts bytes as written, header and chunk framing included; a failed write is not
            // counted.
            counter += written;
        } while (!parser.is_done() && !serializer.is_done());
        co_return true;
    }

    std::shared_ptr<InboundConnection> connection_;
    Core& core_;
    beast::tcp_stream& client_;
    beast::flat_buffer& client_buffer_;
    // Set by fail_with, and the sign for run() that an answer is still owed.
    std::optional<http::status> error_status_;
    std::string error_text_;
    std::optional<OutboundChannel> upstream_;
    std::shared_ptr<TrackedConnection> listed_;
    // Expires with the session, so the list's closer never reaches an ended one.
    std::shared_ptr<HttpProxySession*> self_ = std::make_shared<HttpProxySession*>(this);
};

} // namespace

awaitable<void> serve_http_proxy(std::shared_ptr<InboundConnection> connection) {
    // The session lives in this coroutine's frame, so it exists until run() has finished and self_
    // expires with it.
    HttpProxySession session(std::move(connection));
    co_await session.run();
}

} // namespace vortan
