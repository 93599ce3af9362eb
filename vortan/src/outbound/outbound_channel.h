// An outbound leg as a stream: plain for DIRECT and the plain proxies, through
// TLS and/or the node's codec for the others, so Beast's HTTP code and the delay
// test read and write every node kind alike.
#pragma once

#include "outbound/outbound.h"

#include <memory>
#include <string>
#include <vector>

namespace vortan {

class OutboundChannel {
public:
    using executor_type = beast::tcp_stream::executor_type;

    explicit OutboundChannel(OutboundStream outbound);

    executor_type get_executor() { return stream_.get_executor(); }
    // What an SSL stream over this channel (an https delay test) asks for.
    using lowest_layer_type = tcp::socket;
    lowest_layer_type& lowest_layer() { return connection().socket(); }
    template <class Duration> void expires_after(Duration duration) {
        connection().expires_after(duration);
    }
    void expires_at(Deadline deadline) { connection().expires_at(deadline); }
    void expires_never() { connection().expires_never(); }
    // Why the last read failed, for logs; empty when it did not fail in the codec.
    const std::string& codec_error() const { return codec_error_; }

    template <class MutableBuffers, class Handler>
    auto async_read_some(const MutableBuffers& buffers, Handler&& handler) {
        return asio::async_compose<Handler, void(boost::system::error_code, std::size_t)>(
            ReadOp<MutableBuffers>{*this, buffers}, handler, stream_);
    }

    template <class ConstBuffers, class Handler>
    auto async_write_some(const ConstBuffers& buffers, Handler&& handler) {
        return asio::async_compose<Handler, void(boost::system::error_code, std::size_t)>(
            WriteOp<ConstBuffers>{*this, buffers}, handler, stream_);
    }

private:
    static boost::system::error_code bad_data() {
        return boost::system::errc::make_error_code(boost::system::errc::bad_message);
    }

    bool holds_plain() const { return plain_offset_ < plain_.size(); }

    beast::tcp_stream& connection() { return tls_ ? tls_->next_layer() : stream_; }

    template <class Buffers, class Handler> void lower_read(const Buffers& buffers, Handler&& h) {
        if (tls_)
            tls_->async_read_some(buffers, std::forward<Handler>(h));
        else
            stream_.async_read_some(buffers, std::forward<Handler>(h));
    }

    template <class Buffers, class Handler> void lower_write(const Buffers& buffers, Handler&& h) {
        if (tls_)
            asio::async_write(*tls_, buffers, std::forward<Handler>(h));
        else
            asio::async_write(stream_, buffers, std::forward<Handler>(h));
    }

    template <class Buffers, class Handler>
    void lower_write_some(const Buffers& buffers, Handler&& h) {
        if (tls_)
            tls_->async_write_some(buffers, std::forward<Handler>(h));
        else
            stream_.async_write_some(buffers, std::forward<Handler>(h));
    }

    template <class MutableBuffers> std::size_t hand_out(const MutableBuffers& buffers) {
        auto copied = asio::buffer_copy(
            buffers, asio::buffer(plain_.data() + plain_offset_, plain_.size() - plain_offset_));
        plain_offset_ += copied;
        if (plain_offset_ == plain_.size()) {
            plain_.clear();
            plain_offset_ = 0;
        }
        return copied;
    }

    // The codec's own bytes for the server, written at once unless a write is
    // under way, which then sends them when it completes; false when there are none.
    template <class Handler> bool send_output(Handler&& h) {
        if (writing_ || !codec_->output_waiting())
            return false;
        writing_ = true;
        output_.clear();
        codec_->take_output(output_);
        lower_write(asio::buffer(output_), std::forward<Handler>(h));
        return true;
    }

    template <class MutableBuffers> struct ReadOp {
        enum class Step { Start, HandOut, ReadPlain, ReadSealed, SentOutput, Ended };
        OutboundChannel& channel;
        MutableBuffers buffers;
        Step step = Step::Start;

        template <class Self>
        void operator()(Self& self, boost::system::error_code ec = {}, std::size_t n = 0) {
            auto& c = channel;
            switch (step) {
            case Step::Start:
                // Never complete inside the initiating call.
                if (c.holds_plain()) {
                    step = Step::HandOut;
                    asio::post(c.stream_.get_executor(), std::move(self));
                } else if (!c.codec_) {
                    step = Step::ReadPlain;
                    c.lower_read(buffers, std::move(self));
                } else if (c.codec_->ended()) {
                    step = Step::Ended;
                    asio::post(c.stream_.get_executor(), std::move(self));
                } else if (c.reading_) {
                    // A write is reading for the server's window; what it decodes comes first.
                    c.read_turn_.expires_at(std::chrono::steady_clock::time_point::max());
                    c.read_turn_.async_wait(std::move(self));
                } else {
                    step = Step::ReadSealed;
                    c.read_sealed(std::move(self));
                }
                return;
            case Step::HandOut:
                self.complete({}, c.hand_out(buffers));
                return;
            case Step::ReadPlain:
                self.complete(ec, n);
                return;
            case Step::Ended:
                self.complete(asio::error::eof, 0);
                return;
            case Step::ReadSealed:
                ec = c.take_sealed(ec, n);
                if (ec) {
                    self.complete(ec, 0);
                    return;
                }
                step = Step::SentOutput;
                if (c.send_output(std::move(self)))
                    return;
                break;
            case Step::SentOutput:
                c.writing_ = false;
                c.write_turn_.cancel();
                if (ec) {
                    self.complete(ec, 0);
                    return;
                }
                break;
            }
            // Decoded, and the codec's own bytes sent.
            if (c.holds_plain()) {
                self.complete({}, c.hand_out(buffers));
            } else if (c.codec_->ended()) {
                c.codec_error_ = c.codec_->end_of_stream_error(c.anything_received_);
                self.complete(c.codec_error_.empty() ? asio::error::eof : bad_data(), 0);
            } else {
                step = Step::ReadSealed;
                c.read_sealed(std::move(self));
            }
        }
    };

    // With a codec, a write ends once the server's window has taken what it
    // encoded: without a read under way, it reads the server's frames itself
    // for the window, keeping the data they carry for the next read. Else one
    // plain request body would be held in memory until its answer is read.
    template <class ConstBuffers> struct WriteOp {
        enum class Step { Start, Wrote, ReadForWindow };
        OutboundChannel& channel;
        ConstBuffers buffers;
        Step step = Step::Start;
        std::size_t plain_size = 0;

        template <class Self>
        void operator()(Self& self, boost::system::error_code ec = {}, std::size_t n = 0) {
            auto& c = channel;
            switch (step) {
            case Step::Start:
                if (!c.codec_) {
                    step = Step::Wrote;
                    c.lower_write_some(buffers, std::move(self));
                    return;
                }
                // A read is sending the codec's own bytes: encode after them.
                if (c.writing_) {
                    c.write_turn_.expires_at(std::chrono::steady_clock::time_point::max());
                    c.write_turn_.async_wait(std::move(self));
                    return;
                }
                step = Step::Wrote;
                c.writing_ = true;
                c.sealed_.clear();
                for (auto it = asio::buffer_sequence_begin(buffers);
                     it != asio::buffer_sequence_end(buffers); ++it) {
                    asio::const_buffer piece(*it);
                    c.codec_->encode(
                        std::string_view(static_cast<const char*>(piece.data()), piece.size()),
                        c.sealed_);
                    plain_size += piece.size();
                }
                c.lower_write(asio::buffer(c.sealed_), std::move(self));
                return;
            case Step::Wrote:
                if (!c.codec_) {
                    self.complete(ec, n);
                    return;
                }
                break;
            case Step::ReadForWindow:
                c.read_turn_.cancel();
                ec = c.take_sealed(ec, n);
                // Still the end after take_sealed: the server ended its answer in order and
                // takes no more. The answer is read next.
                if (is_connection_end(ec))
                    ec = {};
                break;
            }
            if (!ec && c.codec_->output_waiting()) {
                step = Step::Wrote;
                c.sealed_.clear();
                c.codec_->take_output(c.sealed_);
                c.lower_write(asio::buffer(c.sealed_), std::move(self));
                return;
            }
            if (!ec && c.codec_->holding() && !c.codec_->ended() && !c.reading_) {
                step = Step::ReadForWindow;
                c.read_sealed(std::move(self));
                return;
            }
            c.writing_ = false;
            self.complete(ec, ec ? 0 : plain_size);
        }
    };

    template <class Handler> void read_sealed(Handler&& h) {
        reading_ = true;
        lower_read(asio::buffer(received_), std::forward<Handler>(h));
    }

    static bool is_connection_end(const boost::system::error_code& ec) {
        return ec == asio::error::eof || ec == ssl::error::stream_truncated;
    }

    // Takes what read_sealed brought: decoded into plain_, or why the read
    // failed. The end of the connection stays itself when the codec finds it in
    // order, and is bad data, with codec_error_ saying why, when it does not.
    boost::system::error_code take_sealed(boost::system::error_code ec, std::size_t n) {
        reading_ = false;
        if (ec) {
            if (is_connection_end(ec)) {
                codec_error_ = codec_->end_of_stream_error(anything_received_);
                if (!codec_error_.empty())
                    ec = bad_data();
            }
            return ec;
        }
        anything_received_ = true;
        if (!codec_->decode(std::string_view(received_.data(), n), plain_)) {
            codec_error_ = codec_->error();
            return bad_data();
        }
        return {};
    }

    beast::tcp_stream stream_; // unused under TLS
    std::unique_ptr<TlsStream> tls_;
    std::unique_ptr<StreamCodec> codec_;
    std::string plain_; // decoded and not yet read
    std::size_t plain_offset_ = 0;
    std::vector<char> received_;
    std::string sealed_;
    std::string output_; // the codec's own bytes, sent by a read
    bool writing_ = false;
    asio::steady_timer write_turn_; // a write waiting for a read's sending to end
    bool reading_ = false;          // a read of the server's bytes is under way
    asio::steady_timer read_turn_;  // a read waiting for a write's window reading to end
    bool anything_received_ = false;
    std::string codec_error_;
};

} // namespace vortan
