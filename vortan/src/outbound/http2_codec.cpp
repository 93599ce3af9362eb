/*
 * Carries a two-way byte stream inside a single HTTP/2 stream, opened by a PUT request. Outgoing
 * bytes wait in held_ until the server's windows let release() frame them, while decode() unpacks
 * received frames into plain bytes. Answers the protocol demands, such as acknowledgements, gather
 * in replies_ and leave with the next encode(), finish() or take_output(), so after decoding the
 * owner has to ask output_waiting() whether something must be written. The first failure is kept
 * in error_ and makes every later decode() fail.
 */
#include "outbound/http2_codec.h"

#include <algorithm>

namespace vortan {

namespace http2 = wire::http2;
namespace hpack = wire::hpack;

namespace {

// Streams opened by a client have odd numbers, and this is the first and only one the codec opens.
constexpr std::uint32_t stream_id = 1;

// The client's windows are opened to the largest size; half of that consumed
// is given back in one update, so the server never waits for one.
constexpr std::uint64_t window_top_up = http2::max_window / 2;

// What the server said, fit for a log line: printable and short.
std::string printable(std::string_view text) {
    std::string shown;
    for (char c : text.substr(0, 200))
        shown.push_back(c >= 0x20 && c < 0x7f ? c : '?');
    return shown;
}

} // namespace

Http2Codec::Http2Codec(std::string label, std::string path)
    : label_(std::move(label)), path_(std::move(path)) {}

// Builds everything the client may send before hearing from the server: preface, settings, window
// update and request headers. The headers leave the stream open, since the data follows in frames
// of its own.
std::string Http2Codec::first_flight(const std::string& authority, const std::string& path) {
    std::string out(http2::client_preface);
    http2::encode_settings(
        {{http2::Setting::EnablePush, 0}, {http2::Setting::InitialWindowSize, http2::max_window}},
        out);
    // The initial window setting applies to streams alone. The connection's window can be raised
    // by an update only, so the difference to its default is granted here.
    http2::encode_window_update(0, http2::max_window - http2::default_window, out);
    std::string block;
    hpack::encode_literal(":method", "PUT", block);
    hpack::encode_literal(":scheme", "https", block);
    hpack::encode_literal(":authority", authority, block);
    hpack::encode_literal(":path", path, block);
    http2::encode_headers(stream_id, block, false, out);
    return out;
}

// Replies go out first, and even when the sending side is done; `plain` is dropped in that case.
// Otherwise it joins the queue behind bytes still held, which keeps the order.
void Http2Codec::encode(std::string_view plain, std::string& out) {
    out.append(replies_);
    replies_.clear();
    if (reset_ || finished_)
        return;
    held_.append(plain);
    release(out);
}

void Http2Codec::finish(std::string& out) {
    out.append(replies_);
    replies_.clear();
    if (reset_ || finished_)
        return;
    // The end has to wait behind held data, so it is just noted here, and release() writes it once
    // the queue is empty. With nothing held that happens at once.
    finish_held_ = true;
    release(out);
}

// Frames as much held data as the connection window, the stream window and the server's frame
// limit allow. With both windows at 65535, a limit of 16384 and 70000 bytes held, it writes three
// frames of 16384 and one of 16383, then keeps 4465 until a window opens.
void Http2Codec::release(std::string& out) {
    while (held_offset_ < held_.size()) {
        const auto allowed =
            std::min({connection_window_, stream_window_, std::int64_t(max_frame_size_),
                      std::int64_t(held_.size() - held_offset_)});
        // The stream window can be below zero after a settings change, so testing for zero alone
        // would not do.
        if (allowed <= 0)
            break;
        const auto size = static_cast<std::size_t>(allowed);
        http2::encode_data(stream_id, std::string_view(held_).substr(held_offset_, size), false,
                           out);
        held_offset_ += size;
        connection_window_ -= allowed;
        stream_window_ -= allowed;
    }
    // Sent bytes stay in held_ until the last one is out, with held_offset_ marking the progress,
    // which avoids moving the rest after each frame.
    if (held_offset_ == held_.size()) {
        held_.clear();
        held_offset_ = 0;
        if (finish_held_) {
            http2::encode_data(stream_id, {}, true, out);
            finish_held_ = false;
            finished_ = true;
        }
    }
}

bool Http2Codec::output_waiting() const {
    if (!replies_.empty())
        return true;
    // Held data counts only while both windows are open; otherwise the owner would be told to
    // write and get nothing.
    if (reset_ || !holding())
        return false;
    return connection_window_ > 0 && stream_window_ > 0;
}

void Http2Codec::take_output(std::string& out) {
    out.append(replies_);
    replies_.clear();
    // After finish() has completed, the queue is empty and no end is pending, so release() adds
    // nothing.
    if (!reset_)
        release(out);
}

// Returns false so that a handler can record the reason and stop in one statement.
bool Http2Codec::fail(std::string why) {
    error_ = std::move(why);
    return false;
}

bool Http2Codec::decode(std::string_view received, std::string& plain) {
    if (!error_.empty())
        return false;
    std::vector<http2::Frame> frames;
    const bool intact = reader_.read(received, frames);
    // Frames completed before a malformed one are still handled, so `plain` can have gained data
    // even when the result is false.
    for (const auto& frame : frames) {
        if (!take(frame, plain))
            return false;
    }
    return intact || fail("the server sent " + reader_.error());
}

bool Http2Codec::take(const http2::Frame& frame, std::string& plain) {
    switch (frame.type) {
    case http2::FrameType::Data: {
        if (frame.stream != stream_id)
            return fail("the server sent data on stream " + std::to_string(frame.stream) +
                        ", which the client never opened");
        if (!answered_)
            return fail("the server sent data before its answer's headers");
        if (ended_)
            return fail("the server sent data after ending its stream");
        plain.append(frame.payload);
        // flow_length is counted instead of the payload's size because padding uses up the window
        // too. One counter serves both updates below, as the connection carries data on this
        // stream alone.
        received_unacknowledged_ += frame.flow_length;
        if (received_unacknowledged_ >= window_top_up) {
            const auto increment = static_cast<std::uint32_t>(received_unacknowledged_);
            http2::encode_window_update(0, increment, replies_);
            http2::encode_window_update(stream_id, increment, replies_);
            received_unacknowledged_ = 0;
        }
        ended_ = frame.flags & http2::flag::end_stream;
        return true;
    }
    case http2::FrameType::Headers:
        return take_headers(frame);
    case http2::FrameType::Settings:
        // An acknowledgement is not answered, and neither is one for a ping; otherwise both sides
        // would go on acknowledging each other.
        if (frame.flags & http2::flag::ack)
            return true;
        if (!take_settings(frame.payload))
            return false;
        // The acknowledgement tells the server that its settings are in force, so it follows their
        // being applied.
        http2::encode_settings_ack(replies_);
        return true;
    case http2::FrameType::Ping:
        if (!(frame.flags & http2::flag::ack))
            http2::encode_ping_ack(frame.payload, replies_);
        return true;
    case http2::FrameType::WindowUpdate: {
        // The top bit is reserved and masked off, leaving a 31-bit increment. In 64 bits the sum
        // below can pass the limit without overflowing and be refused.
        const auto increment = std::int64_t(static_cast<std::uint8_t>(frame.payload[0]) & 0x7f)
                                   << 24 |
                               std::int64_t(static_cast<std::uint8_t>(frame.payload[1])) << 16 |
                               std::int64_t(static_cast<std::uint8_t>(frame.payload[2])) << 8 |
                               std::int64_t(static_cast<std::uint8_t>(frame.payload[3]));
        auto& window = frame.stream == 0 ? connection_window_ : stream_window_;
        if (frame.stream != 0 && frame.stream != stream_id)
            return true;
        window += increment;
        if (window > http2::max_window)
            return fail("the server opened its window beyond 2^31-1 bytes");
        return true;
    }
    case http2::FrameType::RstStream: {
        const auto code = std::uint32_t(static_cast<std::uint8_t>(frame.payload[0])) << 24 |
                          std::uint32_t(static_cast<std::uint8_t>(frame.payload[1])) << 16 |
                          std::uint32_t(static_cast<std::uint8_t>(frame.payload[2])) << 8 |
                          std::uint32_t(static_cast<std::uint8_t>(frame.payload[3]));
        // After a complete answer, NO_ERROR only asks the client to stop sending.
        if (code == 0 && ended_) {
            reset_ = true;
            // Nothing more may be sent on the stream, so held data and a pending end are
            // discarded, while replies for the connection can still go out.
            held_.clear();
            held_offset_ = 0;
            finish_held_ = false;
            return true;
        }
        return fail("the server reset the HTTP/2 stream (" + http2::error_code_name(code) + ")");
    }
    case http2::FrameType::GoAway: {
        const auto& payload = frame.payload;
        const auto last_stream =
            (std::uint32_t(static_cast<std::uint8_t>(payload[0]) & 0x7f) << 24) |
            std::uint32_t(static_cast<std::uint8_t>(payload[1])) << 16 |
            std::uint32_t(static_cast<std::uint8_t>(payload[2])) << 8 |
            std::uint32_t(static_cast<std::uint8_t>(payload[3]));
        const auto code = std::uint32_t(static_cast<std::uint8_t>(payload[4])) << 24 |
                          std::uint32_t(static_cast<std::uint8_t>(payload[5])) << 16 |
                          std::uint32_t(static_cast<std::uint8_t>(payload[6])) << 8 |
                          std::uint32_t(static_cast<std::uint8_t>(payload[7]));
        // A graceful shutdown that still serves this stream changes nothing for it.
        if (code == 0 && last_stream >= stream_id)
            return true;
        auto why =
            "the server closed the HTTP/2 connection (GOAWAY " + http2::error_code_name(code);
        // Text from the server may follow the eight fixed bytes; it is cut and masked before it
        // enters the message.
        if (payload.size() > 8)
            why += ": " + printable(std::string_view(payload).substr(8));
        return fail(why + ")");
    }
    // HTTP/2 requires frames of unknown types to be ignored.
    default:
        return true;
    }
}

bool Http2Codec::take_settings(std::string_view payload) {
    for (std::size_t at = 0; at + 6 <= payload.size(); at += 6) {
        const auto id = std::uint16_t(static_cast<std::uint8_t>(payload[at]) << 8 |
                                      static_cast<std::uint8_t>(payload[at + 1]));
        const auto value = std::uint32_t(static_cast<std::uint8_t>(payload[at + 2])) << 24 |
                           std::uint32_t(static_cast<std::uint8_t>(payload[at + 3])) << 16 |
                           std::uint32_t(static_cast<std::uint8_t>(payload[at + 4])) << 8 |
                           std::uint32_t(static_cast<std::uint8_t>(payload[at + 5]));
        switch (static_cast<http2::Setting>(id)) {
        case http2::Setting::InitialWindowSize:
            if (value > http2::max_window)
                return fail("the server set an initial window of " + std::to_string(value) +
                            " bytes, beyond 2^31-1");
            // A new initial window shifts the open stream's window by the difference. With 60000
            // of 65535 bytes sent, 5535 are left; a change to 16384 gives 5535 + 16384 - 65535 =
            // -43616, and sending waits until updates lift it above zero. The connection window is
            // not affected.
            stream_window_ += std::int64_t(value) - initial_window_;
            initial_window_ = value;
            break;
        case http2::Setting::MaxFrameSize:
            if (value < http2::default_max_frame_size || value > 0xffffff)
                return fail("the server set a frame size of " + std::to_string(value) +
                            " bytes, outside 16384 to 16777215");
            max_frame_size_ = value;
            break;
        default:
            // The rest bound what the client asks of the server, which is one
            // stream whose headers go uncompressed.
            break;
        }
    }
    return true;
}

// Accepts the answer once its status is 200. A later block on the stream, such as trailers, is
// decoded and then matters only for its end flag.
bool Http2Codec::take_headers(const http2::Frame& frame) {
    std::vector<hpack::HeaderField> fields;
    // Every block goes through the decoder, which keeps the table in step.
    if (!headers_.decode(frame.payload, fields))
        return fail("the server sent a header block that does not decode: " + headers_.error());
    if (frame.stream != stream_id)
        return fail("the server sent headers on stream " + std::to_string(frame.stream) +
                    ", which the client never opened");
    if (!answered_) {
        auto status = std::find_if(fields.begin(), fields.end(),
                                   [](const auto& field) { return field.name == ":status"; });
        if (status == fields.end())
            return fail("the server answered without a status");
        // Informational answers come before the real one.
        if (status->value.size() == 3 && status->value[0] == '1')
            return true;
        if (status->value != "200")
            return fail("the server answered status " + printable(status->value) +
                        " (is the path or host right?)");
        answered_ = true;
    }
    if (frame.flags & http2::flag::end_stream)
        ended_ = true;
    return true;
}

std::string Http2Codec::error() const {
    return label_ + " HTTP/2 stream of path '" + path_ + "': " + error_ +
           "; the connection is closed";
}

// Judges a connection that the server has closed: an empty result means its stream had ended
// properly, so nothing was cut off.
std::string Http2Codec::end_of_stream_error(bool anything_received) const {
    if (ended_)
        return {};
    if (!anything_received)
        return label_ + " HTTP/2 stream of path '" + path_ +
               "': the server closed the connection without answering";
    return label_ + " HTTP/2 stream of path '" + path_ +
           "': the server closed the connection before the end of its stream";
}

} // namespace vortan
