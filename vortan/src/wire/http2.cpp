/*
 * Builds HTTP/2 frames by appending a nine-byte header and a payload to the caller's string, and
 * parses the peer's bytes back into checked frames. read gathers bytes in pending_, cuts whole
 * frames from them and passes each to take, which emits it, drops it or adds it to the header
 * block held in block_. That block can span several calls, and while in_block_ is set only a
 * CONTINUATION on its stream is accepted. fail stores a message in error_, and from then on read
 * refuses all input.
 */
#include "wire/http2.h"

#include <array>

namespace vortan::wire::http2 {

namespace {

// Integers travel high byte first, and each cast keeps the low eight bits of its shift: 0x00010203
// goes out as 00 01 02 03.
void put32(std::uint32_t value, std::string& out) {
    out.push_back(static_cast<char>(value >> 24));
    out.push_back(static_cast<char>(value >> 16));
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value));
}

// Needs at least four bytes, so callers settle the length first. The step through uint8_t matters
// where char is signed: 0x80 would otherwise sign-extend and set the bits of its higher
// neighbours.
std::uint32_t get32(std::string_view bytes) {
    return std::uint32_t(static_cast<std::uint8_t>(bytes[0])) << 24 |
           std::uint32_t(static_cast<std::uint8_t>(bytes[1])) << 16 |
           std::uint32_t(static_cast<std::uint8_t>(bytes[2])) << 8 |
           std::uint32_t(static_cast<std::uint8_t>(bytes[3]));
}

// `length` counts the payload without these nine bytes and must fit in 24 bits; 16384 becomes 00
// 40 00.
void put_header(std::size_t length, FrameType type, std::uint8_t flags, std::uint32_t stream,
                std::string& out) {
    out.push_back(static_cast<char>(length >> 16));
    out.push_back(static_cast<char>(length >> 8));
    out.push_back(static_cast<char>(length));
    out.push_back(static_cast<char>(type));
    out.push_back(static_cast<char>(flags));
    // The top bit of the stream word is reserved and goes out as zero.
    put32(stream & 0x7fffffff, out);
}

std::string type_name(std::uint8_t type) {
    // Indexed by the type byte, so the order must follow FrameType's values; type 10 falls past
    // the end and is named by number.
    static constexpr std::array<const char*, 10> names{
        "DATA",         "HEADERS", "PRIORITY", "RST_STREAM",    "SETTINGS",
        "PUSH_PROMISE", "PING",    "GOAWAY",   "WINDOW_UPDATE", "CONTINUATION"};
    return type < names.size() ? names[type] : "frame type " + std::to_string(type);
}

} // namespace

void encode_settings(const std::vector<std::pair<Setting, std::uint32_t>>& settings,
                     std::string& out) {
    // A setting takes six bytes, two for the identifier and four for the value, so two settings
    // announce a length of 12.
    put_header(settings.size() * 6, FrameType::Settings, 0, 0, out);
    for (const auto& [id, value] : settings) {
        out.push_back(static_cast<char>(static_cast<std::uint16_t>(id) >> 8));
        out.push_back(static_cast<char>(static_cast<std::uint16_t>(id)));
        put32(value, out);
    }
}

void encode_settings_ack(std::string& out) {
    put_header(0, FrameType::Settings, flag::ack, 0, out);
}

// Stream 0 widens the window of the whole connection, any other number that of one stream. The
// increment must not be zero, which a receiver treats as an error, as take does.
void encode_window_update(std::uint32_t stream, std::uint32_t increment, std::string& out) {
    put_header(4, FrameType::WindowUpdate, 0, stream, out);
    put32(increment & 0x7fffffff, out);
}

void encode_ping_ack(std::string_view opaque, std::string& out) {
    put_header(8, FrameType::Ping, flag::ack, 0, out);
    // The header has already promised eight bytes, so a shorter `opaque` would make the peer take
    // the next frame's first bytes as the rest of this one.
    out.append(opaque.substr(0, 8));
}

void encode_headers(std::uint32_t stream, std::string_view block, bool end_stream,
                    std::string& out) {
    // END_HEADERS is set unconditionally because no CONTINUATION is ever written; `end_stream`
    // marks a request without a body.
    put_header(block.size(), FrameType::Headers,
               flag::end_headers | (end_stream ? flag::end_stream : 0), stream, out);
    out.append(block);
}

// Nothing is split or counted here: the caller keeps `payload` within the peer's frame size and
// flow-control windows. An empty payload with `end_stream` is a valid way to finish a body.
void encode_data(std::uint32_t stream, std::string_view payload, bool end_stream,
                 std::string& out) {
    put_header(payload.size(), FrameType::Data, end_stream ? flag::end_stream : 0, stream, out);
    out.append(payload);
}

std::string error_code_name(std::uint32_t code) {
    static constexpr std::array<const char*, 14> names{"NO_ERROR",
                                                       "PROTOCOL_ERROR",
                                                       "INTERNAL_ERROR",
                                                       "FLOW_CONTROL_ERROR",
                                                       "SETTINGS_TIMEOUT",
                                                       "STREAM_CLOSED",
                                                       "FRAME_SIZE_ERROR",
                                                       "REFUSED_STREAM",
                                                       "CANCEL",
                                                       "COMPRESSION_ERROR",
                                                       "CONNECT_ERROR",
                                                       "ENHANCE_YOUR_CALM",
                                                       "INADEQUATE_SECURITY",
                                                       "HTTP_1_1_REQUIRED"};
    return code < names.size() ? names[code] : "error code " + std::to_string(code);
}

FrameReader::FrameReader(std::uint32_t max_frame_size, std::size_t max_header_block)
    : max_frame_size_(max_frame_size), max_header_block_(max_header_block) {}

// Returns false so that callers can report and leave in one statement. Clearing pending_
// invalidates the views that read and take hold into it, so they must not be used afterwards.
bool FrameReader::fail(std::string why) {
    error_ = std::move(why);
    pending_.clear();
    return false;
}

bool FrameReader::read(std::string_view bytes, std::vector<Frame>& frames) {
    if (!error_.empty())
        return false;
    pending_.append(bytes);
    // Marks the first byte not yet parsed. Consumed frames are erased together after the loop,
    // which keeps `payload` views valid meanwhile and avoids shifting the buffer for each frame.
    std::size_t at = 0;
    while (pending_.size() - at >= frame_header_size) {
        std::string_view header(pending_.data() + at, frame_header_size);
        const std::size_t length = std::size_t(static_cast<std::uint8_t>(header[0])) << 16 |
                                   std::size_t(static_cast<std::uint8_t>(header[1])) << 8 |
                                   static_cast<std::uint8_t>(header[2]);
        const auto type = static_cast<std::uint8_t>(header[3]);
        // Judged from the header alone, so an oversized frame is refused before its payload is
        // buffered.
        if (length > max_frame_size_)
            return fail("a " + type_name(type) + " frame of " + std::to_string(length) +
                        " bytes, beyond the " + std::to_string(max_frame_size_) + " allowed");
        // `at` still points to this frame's header, which is parsed again on the next call. A
        // payload of 100 bytes needs 109 here.
        if (pending_.size() - at < frame_header_size + length)
            break;
        const auto flags = static_cast<std::uint8_t>(header[4]);
        const auto stream = get32(header.substr(5)) & 0x7fffffff;
        std::string_view payload(pending_.data() + at + frame_header_size, length);
        at += frame_header_size + length;
        // Frames completed before a malformed one stay in `frames`, even though the call returns
        // false.
        if (!take(type, flags, stream, payload, frames))
            return false;
    }
    pending_.erase(0, at);
    return true;
}

bool FrameReader::take(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                       std::string_view payload, std::vector<Frame>& frames) {
    const auto name = type_name(type);
    // Comes before the switch so that it also catches types that would otherwise be ignored:
    // HTTP/2 lets nothing come between the frames of a header block.
    if (in_block_ &&
        (type != static_cast<std::uint8_t>(FrameType::Continuation) || stream != block_.stream))
        return fail("a " + name + " frame inside a header block on stream " +
                    std::to_string(block_.stream));
    // In these checks fail runs only when the condition on its left is false, so each yields true
    // or records its own message.
    auto needs_stream = [&] {
        return stream != 0 || fail("a " + name + " frame on stream 0");
    };
    auto needs_connection = [&] {
        return stream == 0 || fail("a " + name + " frame on stream " + std::to_string(stream));
    };
    auto needs_length = [&](std::size_t expected) {
        return payload.size() == expected ||
               fail("a " + name + " frame of " + std::to_string(payload.size()) + " bytes where " +
                    std::to_string(expected) + " belong");
    };
    // The first payload byte gives the number of padding bytes at the end. With 10 bytes and a pad
    // of 3, 6 remain; a pad of 9 leaves none and is still valid, while 10 would make the
    // subtraction wrap.
    auto strip_padding = [&] {
        if (!(flags & flag::padded))
            return true;
        if (payload.empty())
            return fail("a padded " + name + " frame without its pad length");
        const auto pad = static_cast<std::uint8_t>(payload[0]);
        if (pad >= payload.size())
            return fail("a " + name + " frame whose padding of " + std::to_string(pad) +
                        " bytes fills it");
        payload = payload.substr(1, payload.size() - 1 - pad);
        return true;
    };
    switch (static_cast<FrameType>(type)) {
    case FrameType::Data: {
        // Taken before the padding is stripped, because flow control also counts the padding and
        // its length byte.
        const auto flow_length = payload.size();
        if (!needs_stream() || !strip_padding())
            return false;
        frames.push_back({FrameType::Data, flags, stream, std::string(payload), flow_length});
        return true;
    }
    case FrameType::Headers:
        if (!needs_stream() || !strip_padding())
            return false;
        // The five priority bytes sit between the pad length and the block, so they can be removed
        // only after strip_padding.
        if (flags & flag::priority) {
            if (payload.size() < 5)
                return fail("a HEADERS frame too short for its priority");
            payload.remove_prefix(5);
        }
        block_ = {FrameType::Headers, flags, stream, std::string(payload)};
        break;
    case FrameType::Continuation:
        if (!in_block_)
            return fail("a CONTINUATION frame outside a header block");
        // Checked before the append, so that a long run of CONTINUATION frames cannot add to the
        // block past the limit.
        if (block_.payload.size() + payload.size() > max_header_block_)
            return fail("a header block beyond " + std::to_string(max_header_block_) + " bytes");
        block_.payload.append(payload);
        // Only END_HEADERS is taken over; END_STREAM can come only from the HEADERS frame and
        // stays in block_.flags.
        block_.flags |= flags & flag::end_headers;
        break;
    case FrameType::Priority:
        // A valid PRIORITY frame is dropped without being handed out.
        return needs_stream() && needs_length(5);
    case FrameType::RstStream:
        if (!needs_stream() || !needs_length(4))
            return false;
        frames.push_back({FrameType::RstStream, flags, stream, std::string(payload)});
        return true;
    case FrameType::Settings:
        if (!needs_connection())
            return false;
        // An acknowledgement must be empty; otherwise the payload is whole six-byte entries, so 12
        // bytes pass and 13 fail.
        if ((flags & flag::ack) ? !payload.empty() : payload.size() % 6 != 0)
            return fail("a SETTINGS frame of " + std::to_string(payload.size()) + " bytes" +
                        ((flags & flag::ack) ? " acknowledging" : ""));
        frames.push_back({FrameType::Settings, flags, 0, std::string(payload)});
        return true;
    case FrameType::PushPromise:
        return fail("a PUSH_PROMISE frame, though the client turned pushes off");
    case FrameType::Ping:
        if (!needs_connection() || !needs_length(8))
            return false;
        frames.push_back({FrameType::Ping, flags, 0, std::string(payload)});
        return true;
    case FrameType::GoAway:
        if (!needs_connection())
            return false;
        // The last stream identifier and the error code take four bytes each; debug data of any
        // length may follow.
        if (payload.size() < 8)
            return fail("a GOAWAY frame of " + std::to_string(payload.size()) + " bytes");
        frames.push_back({FrameType::GoAway, flags, 0, std::string(payload)});
        return true;
    case FrameType::WindowUpdate:
        // The stream is not checked, since both stream 0 and single streams have windows.
        if (!needs_length(4))
            return false;
        if ((get32(payload) & 0x7fffffff) == 0)
            return fail("a WINDOW_UPDATE frame of no increment on stream " +
                        std::to_string(stream));
        frames.push_back({FrameType::WindowUpdate, flags, stream, std::string(payload)});
        return true;
    default:
        // Unknown types are extensions a client may ignore.
        return true;
    }
    // A header block, begun or continued.
    in_block_ = !(block_.flags & flag::end_headers);
    if (!in_block_) {
        frames.push_back(std::move(block_));
        // A moved-from string has an unspecified value, so the block is reset before the next
        // HEADERS.
        block_ = {};
    }
    return true;
}

} // namespace vortan::wire::http2
