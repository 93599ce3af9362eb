#include "relay/relay.h"

#include "outbound/tls_client.h"
#include "relay/tunnel_census.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#ifdef __linux__
#include "relay/splice_pipe.h"

#include <fcntl.h>
#include <optional>
#endif

namespace vortan {

namespace {

using Clock = std::chrono::steady_clock;

struct RelayState {
    RelayState(tcp::socket c, OutboundStream o, const RelayContext& context)
        : client(std::move(c)), outbound(std::move(o.socket)), tls(std::move(o.tls)),
          codec(std::move(o.codec)), log(context.log), watchdog(client.get_executor()),
          finished(client.get_executor()), upstream_moved(client.get_executor()),
          tracked(context.tracked), up(context.meter.up, tracked ? &tracked->up : nullptr),
          down(context.meter.down, tracked ? &tracked->down : nullptr) {}

    // The connection under the outbound's TLS, if any.
    tcp::socket& outbound_socket() { return tls ? tls->next_layer().socket() : outbound; }

    void close_both() {
        boost::system::error_code ignored;
        client.close(ignored);
        outbound_socket().close(ignored);
        upstream_moved.cancel();
    }

    // The end of one direction: the half-close goes on after a clean end,
    // anything else ends both.
    void end_direction(tcp::socket& to, bool clean) {
        boost::system::error_code ignored;
        if (clean)
            to.shutdown(tcp::socket::shutdown_send, ignored);
        else
            close_both();
        direction_done();
    }

    void direction_done() {
        if (--running == 0) {
            watchdog.cancel();
            finished.cancel();
        }
    }

    void touch() { last_activity = Clock::now(); }

    tcp::socket client;
    tcp::socket outbound;
    std::unique_ptr<TlsStream> tls;
    std::unique_ptr<StreamCodec> codec;
    LogHub& log;
    asio::steady_timer watchdog;
    asio::steady_timer finished;
    // Both directions write upstream when the transport answers its server:
    // one write at a time, and a wake-up for either side when one ends or the
    // server's window opens.
    asio::steady_timer upstream_moved;
    bool writing_upstream = false;
    bool decoding = true;
    Clock::time_point last_activity = Clock::now();
    int running = 2;
    TunnelCensus census;
    std::shared_ptr<TrackedConnection> tracked;
    ByteTally up;
    ByteTally down;
};

// Encrypted legs are bound by the cipher, not by system calls: big buffers keep
// both the calls and the chunk overhead few.
constexpr std::size_t codec_buffer_size = 256 * 1024;
constexpr std::size_t copy_buffer_size = 64 * 1024;

// A read buffer that starts small and doubles each time a read fills it: a
// short connection neither maps nor clears a large one, a bulk transfer soon
// reads in the largest size.
class GrowingBuffer {
public:
    explicit GrowingBuffer(std::size_t largest) : largest_(largest) {}

    asio::mutable_buffer space() { return asio::buffer(data_.get(), size_); }
    const char* data() const { return data_.get(); }

    // After a read of `n` bytes, whose data has been used.
    void filled(std::size_t n) {
        if (n < size_ || size_ >= largest_)
            return;
        size_ = std::min(size_ * 2, largest_);
        data_.reset(new char[size_]);
    }

private:
    static constexpr std::size_t smallest = 16 * 1024;
    std::size_t largest_;
    std::size_t size_ = smallest;
    std::unique_ptr<char[]> data_{new char[smallest]};
};

awaitable<void> copy_plain(std::shared_ptr<RelayState> state, tcp::socket& from, tcp::socket& to,
                           ByteTally& counter) {
    std::vector<char> buffer(copy_buffer_size);
    boost::system::error_code ec;
    for (;;) {
        auto n = co_await from.async_read_some(asio::buffer(buffer),
                                               asio::redirect_error(use_awaitable, ec));
        if (ec)
            break;
        state->touch();
        co_await asio::async_write(to, asio::buffer(buffer.data(), n),
                                   asio::redirect_error(use_awaitable, ec));
        if (ec)
            break;
        counter += n;
        state->touch();
    }
    state->end_direction(to, ec == asio::error::eof);
}

#ifdef __linux__
constexpr unsigned splice_flags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;

awaitable<void> splice_plain(std::shared_ptr<RelayState> state, tcp::socket& from, tcp::socket& to,
                             ByteTally& counter) {
    boost::system::error_code ec;
    from.native_non_blocking(true, ec);
    if (!ec)
        to.native_non_blocking(true, ec);
    // Held only while bytes move; given back empty before every wait for data.
    std::optional<SplicePipe> pipe;
    bool clean = false;
    bool drained = true;
    char peeked;
    while (!ec) {
        if (!pipe && !(pipe = borrow_splice_pipe())) {
            // Out of descriptors: this direction goes on by copying.
            co_await copy_plain(state, from, to, counter);
            co_return;
        }
        auto moved = ::splice(from.native_handle(), nullptr, pipe->write_end(), nullptr,
                              SplicePipe::capacity, splice_flags);
        if (moved == 0) {
            clean = true;
            break;
        }
        if (moved < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                break;
            give_back_splice_pipe(std::move(*pipe));
            pipe.reset();
            // A peek rather than a bare wait: Asio tries it at once and queues it
            // under the socket's lock, so data arriving meanwhile is never missed.
            co_await from.async_receive(asio::buffer(&peeked, 1), tcp::socket::message_peek,
                                        asio::redirect_error(use_awaitable, ec));
            if (ec == asio::error::eof) {
                ec = {};
                clean = true;
                break;
            }
            continue;
        }
        state->touch();
        while (moved > 0 && !ec) {
            auto sent = ::splice(pipe->read_end(), nullptr, to.native_handle(), nullptr,
                                 static_cast<std::size_t>(moved), splice_flags);
            if (sent > 0) {
                moved -= sent;
                counter += static_cast<std::uint64_t>(sent);
                state->touch();
            } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                co_await to.async_wait(tcp::socket::wait_write,
                                       asio::redirect_error(use_awaitable, ec));
            } else {
                ec = asio::error::broken_pipe;
            }
        }
        drained = moved == 0;
    }
    // A pipe that still holds bytes of a broken tunnel is closed, not reused.
    if (pipe && drained)
        give_back_splice_pipe(std::move(*pipe));
    state->end_direction(to, clean && !ec);
}
#endif

awaitable<void> pump_plain(std::shared_ptr<RelayState> state, tcp::socket& from, tcp::socket& to,
                           ByteTally& counter) {
#ifdef __linux__
    co_await splice_plain(state, from, to, counter);
#else
    co_await copy_plain(state, from, to, counter);
#endif
}

awaitable<void> wait_for_upstream(RelayState& state) {
    boost::system::error_code ignored;
    state.upstream_moved.expires_at(Clock::time_point::max());
    co_await state.upstream_moved.async_wait(asio::redirect_error(use_awaitable, ignored));
}

// Takes the upstream's write turn and writes what `produce` appends to `out`,
// made only once the turn is taken so bytes go out in the order they were made.
template <class Upstream, class Produce>
awaitable<boost::system::error_code> write_upstream(RelayState& state, Upstream& upstream,
                                                    std::string& out, Produce produce) {
    while (state.writing_upstream)
        co_await wait_for_upstream(state);
    out.clear();
    produce(out);
    boost::system::error_code ec;
    if (out.empty())
        co_return ec;
    state.writing_upstream = true;
    co_await asio::async_write(upstream, asio::buffer(out),
                               asio::redirect_error(use_awaitable, ec));
    state.writing_upstream = false;
    state.upstream_moved.cancel();
    co_return ec;
}

// While the codec holds bytes for the server's window, which only the other
// direction's reading opens; false when that direction has ended.
awaitable<bool> wait_for_window(RelayState& state) {
    while (state.codec && state.codec->holding()) {
        if (!state.decoding || !state.outbound_socket().is_open())
            co_return false;
        co_await wait_for_upstream(state);
    }
    co_return true;
}

// Client to upstream through the codec and/or TLS.
template <class Upstream>
awaitable<void> pump_encoding(std::shared_ptr<RelayState> state, Upstream& upstream,
                              ByteTally& counter) {
    GrowingBuffer buffer(codec_buffer_size);
    std::string sealed;
    boost::system::error_code ec;
    for (;;) {
        if (!co_await wait_for_window(*state)) {
            ec = asio::error::broken_pipe;
            break;
        }
        auto n = co_await state->client.async_read_some(buffer.space(),
                                                        asio::redirect_error(use_awaitable, ec));
        if (ec)
            break;
        state->touch();
        std::string_view wire(buffer.data(), n);
        if (state->codec)
            ec = co_await write_upstream(*state, upstream, sealed, [&](std::string& out) {
                state->codec->encode(wire, out);
            });
        else
            co_await asio::async_write(upstream, asio::buffer(wire),
                                       asio::redirect_error(use_awaitable, ec));
        if (ec)
            break;
        counter += n;
        state->touch();
        buffer.filled(n);
    }
    bool clean = ec == asio::error::eof;
    // The end goes after every byte the server's window held back.
    if (clean && state->codec) {
        clean = co_await wait_for_window(*state);
        if (clean) {
            ec = co_await write_upstream(*state, upstream, sealed,
                                         [&](std::string& out) { state->codec->finish(out); });
            clean = !ec;
        }
    }
    // A transport that carries the end itself keeps the connection open for
    // the answer that may still come.
    if (clean && state->codec && state->codec->ends_in_band()) {
        state->direction_done();
        co_return;
    }
    // The server learns the client's end from close_notify; without it, a bare
    // FIN reads as a cut connection to a TLS server.
    if (clean && state->tls) {
        auto sent = co_await send_close_notify(*state->tls);
        clean = !sent;
    }
    state->end_direction(state->outbound_socket(), clean);
}

// Whether another read would complete without waiting for the network.
template <class Stream> bool has_buffered_input(Stream&) {
    return false;
}

template <class Next> bool has_buffered_input(ssl::stream<Next>& stream) {
    SSL* session = stream.native_handle();
    return SSL_pending(session) > 0 || BIO_ctrl_pending(SSL_get_rbio(session)) > 0;
}

// Servers often send many small TLS records at once; what one read from the
// network brought is passed on in one write, not one write per record.
constexpr std::size_t coalesced_write_limit = 256 * 1024;

// Upstream to client through TLS and/or the codec.
template <class Upstream>
awaitable<void> pump_decoding(std::shared_ptr<RelayState> state, Upstream& upstream,
                              ByteTally& counter) {
    GrowingBuffer buffer(codec_buffer_size);
    std::string pending; // plain text held back while more is buffered
    std::string answers;
    boost::system::error_code ec;
    bool anything_received = false;
    bool clean = false;
    auto end_of_stream = [&] {
        auto why =
            state->codec ? state->codec->end_of_stream_error(anything_received) : std::string();
        if (why.empty())
            clean = true;
        else
            state->log.warning(why);
    };
    for (;;) {
        auto n = co_await upstream.async_read_some(buffer.space(),
                                                   asio::redirect_error(use_awaitable, ec));
        // A TLS server may end without close_notify; the codec still tells a cut.
        bool ended = ec == asio::error::eof || ec == ssl::error::stream_truncated;
        std::string_view plain;
        bool intact = true;
        if (!ec) {
            anything_received = true;
            state->touch();
            plain = std::string_view(buffer.data(), n);
            if (state->codec) {
                intact = state->codec->decode(plain, pending);
                plain = {};
            }
        }
        // What the codec owes the server, or its stream's end, is not held back.
        bool codec_waits =
            state->codec && (state->codec->output_waiting() || state->codec->ended());
        bool more = !ec && intact && !codec_waits && has_buffered_input(upstream);
        if ((more || !pending.empty()) && !plain.empty()) {
            pending.append(plain);
            plain = {};
        }
        if (more && pending.size() < coalesced_write_limit) {
            buffer.filled(n);
            continue;
        }
        if (plain.empty())
            plain = pending;
        boost::system::error_code write_error;
        if (!plain.empty()) {
            co_await asio::async_write(state->client, asio::buffer(plain),
                                       asio::redirect_error(use_awaitable, write_error));
            if (!write_error)
                counter += plain.size();
            pending.clear();
        }
        if (ended && !write_error)
            end_of_stream();
        if (ec || write_error)
            break;
        buffer.filled(n);
        if (!intact) {
            state->log.warning(state->codec->error());
            break;
        }
        if (state->codec && state->codec->output_waiting()) {
            ec = co_await write_upstream(*state, upstream, answers,
                                         [&](std::string& out) { state->codec->take_output(out); });
            if (ec)
                break;
        }
        if (state->codec && state->codec->ended()) {
            end_of_stream();
            break;
        }
    }
    state->decoding = false;
    state->upstream_moved.cancel();
    state->end_direction(state->client, clean);
}

awaitable<void> watch_idle(std::shared_ptr<RelayState> state, Clock::duration idle_timeout) {
    boost::system::error_code ec;
    while (state->running > 0) {
        state->watchdog.expires_at(state->last_activity + idle_timeout);
        co_await state->watchdog.async_wait(asio::redirect_error(use_awaitable, ec));
        if (state->running > 0 && Clock::now() - state->last_activity >= idle_timeout) {
            state->close_both();
            break;
        }
    }
}

// Most clients speak first, right after the tunnel opens; a protocol where the
// server speaks first waits this long for the opening to go alone.
constexpr auto first_bytes_wait = std::chrono::milliseconds(50);
// With any opening, well inside one TLS record: an obfs server takes the first
// frame for a TLS client hello and refuses a longer one.
constexpr std::size_t first_bytes_most = 8 * 1024;

// What the client sends within `first_bytes_wait`; empty when it sends nothing
// in time or ends, which the relay then finds out by itself.
awaitable<std::string> first_bytes(std::shared_ptr<RelayState> state) {
    auto waited = std::make_shared<bool>(false);
    asio::steady_timer timer(state->client.get_executor(), first_bytes_wait);
    timer.async_wait([weak = std::weak_ptr<RelayState>(state), waited](auto ec) {
        auto alive = weak.lock();
        boost::system::error_code ignored;
        if (!ec && !*waited && alive)
            alive->client.cancel(ignored);
    });
    boost::system::error_code ec;
    co_await state->client.async_wait(tcp::socket::wait_read,
                                      asio::redirect_error(use_awaitable, ec));
    *waited = true;
    timer.cancel();
    std::string bytes;
    if (ec)
        co_return bytes;
    bytes.resize(std::min<std::size_t>(state->client.available(ec), first_bytes_most));
    if (!ec && !bytes.empty())
        bytes.resize(state->client.read_some(asio::buffer(bytes), ec));
    if (ec)
        bytes.clear();
    co_return bytes;
}

} // namespace

awaitable<void> relay(tcp::socket client, OutboundStream outbound, std::string to_outbound,
                      RelayContext context) {
    auto pending = std::move(outbound.pending);
    bool opening_held = outbound.opening_held;
    auto state = std::make_shared<RelayState>(std::move(client), std::move(outbound), context);
    auto executor = co_await asio::this_coro::executor;
    if (state->tracked) {
        std::weak_ptr<RelayState> weak = state;
        state->tracked->set_closer([weak, executor] {
            asio::post(executor, [weak] {
                if (auto alive = weak.lock())
                    alive->close_both();
            });
        });
    }
    boost::system::error_code ec;
    if (!pending.empty()) {
        co_await asio::async_write(state->client, asio::buffer(pending),
                                   asio::redirect_error(use_awaitable, ec));
        if (ec)
            co_return;
        state->down += pending.size();
    }
    if (opening_held && to_outbound.empty())
        to_outbound = co_await first_bytes(state);
    if (!to_outbound.empty() || opening_held) {
        std::string sealed;
        if (state->codec) {
            // In pieces, so that the one going with a held opening stays small.
            std::string_view rest = to_outbound;
            do {
                auto piece = rest.substr(0, first_bytes_most);
                state->codec->encode(piece, sealed);
                rest.remove_prefix(piece.size());
            } while (!rest.empty());
        }
        const auto& wire = state->codec ? sealed : to_outbound;
        if (state->tls)
            co_await asio::async_write(*state->tls, asio::buffer(wire),
                                       asio::redirect_error(use_awaitable, ec));
        else
            co_await asio::async_write(state->outbound, asio::buffer(wire),
                                       asio::redirect_error(use_awaitable, ec));
        if (ec)
            co_return;
        state->up += to_outbound.size();
    }
    if (state->tls) {
        asio::co_spawn(executor, pump_encoding(state, *state->tls, state->up), asio::detached);
        asio::co_spawn(executor, pump_decoding(state, *state->tls, state->down), asio::detached);
    } else if (state->codec) {
        asio::co_spawn(executor, pump_encoding(state, state->outbound, state->up), asio::detached);
        asio::co_spawn(executor, pump_decoding(state, state->outbound, state->down),
                       asio::detached);
    } else {
        asio::co_spawn(executor, pump_plain(state, state->client, state->outbound, state->up),
                       asio::detached);
        asio::co_spawn(executor, pump_plain(state, state->outbound, state->client, state->down),
                       asio::detached);
    }
    asio::co_spawn(executor, watch_idle(state, context.idle_timeout), asio::detached);
    state->finished.expires_at(Clock::time_point::max());
    if (state->running > 0)
        co_await state->finished.async_wait(asio::redirect_error(use_awaitable, ec));
}

} // namespace vortan
