// The client's side of HTTP/2 framing (RFC 9113) as pure functions over bytes:
// the frames a client writes for one request, and a streaming reader of the
// server's frames that checks each against the rules of its type.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vortan::wire::http2 {

inline constexpr std::string_view client_preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

enum class FrameType : std::uint8_t {
    Data = 0,
    Headers = 1,
    Priority = 2,
    RstStream = 3,
    Settings = 4,
    PushPromise = 5,
    Ping = 6,
    GoAway = 7,
    WindowUpdate = 8,
    Continuation = 9
};

namespace flag {
inline constexpr std::uint8_t end_stream = 0x1;
inline constexpr std::uint8_t ack = 0x1;
inline constexpr std::uint8_t end_headers = 0x4;
inline constexpr std::uint8_t padded = 0x8;
inline constexpr std::uint8_t priority = 0x20;
} // namespace flag

enum class Setting : std::uint16_t {
    HeaderTableSize = 1,
    EnablePush = 2,
    MaxConcurrentStreams = 3,
    InitialWindowSize = 4,
    MaxFrameSize = 5,
    MaxHeaderListSize = 6
};

inline constexpr std::uint32_t default_window = 65535;
inline constexpr std::uint32_t max_window = 0x7fffffff;
inline constexpr std::uint32_t default_max_frame_size = 16384;
inline constexpr std::size_t frame_header_size = 9;

void encode_settings(const std::vector<std::pair<Setting, std::uint32_t>>& settings,
                     std::string& out);
void encode_settings_ack(std::string& out);
void encode_window_update(std::uint32_t stream, std::uint32_t increment, std::string& out);
// The answer to a ping carrying `opaque` (8 bytes).
void encode_ping_ack(std::string_view opaque, std::string& out);
// One HEADERS frame holding the whole `block`, which must fit in a frame.
void encode_headers(std::uint32_t stream, std::string_view block, bool end_stream,
                    std::string& out);
void encode_data(std::uint32_t stream, std::string_view payload, bool end_stream, std::string& out);

// A frame as the reader hands it out: padding and priority fields removed, a
// header block joined from its HEADERS and CONTINUATION frames.
struct Frame {
    FrameType type = FrameType::Data;
    std::uint8_t flags = 0;
    std::uint32_t stream = 0;
    std::string payload;
    std::size_t flow_length = 0; // DATA: the length with padding, which flow control counts
};

class FrameReader {
public:
    // Frames beyond `max_frame_size` (what the client announced) and header
    // blocks beyond `max_header_block` are refused.
    explicit FrameReader(std::uint32_t max_frame_size = default_max_frame_size,
                         std::size_t max_header_block = 64 * 1024);

    // Appends each frame completed by `bytes`; frames of unknown types are
    // skipped. False once the stream is malformed; nothing reads after that.
    bool read(std::string_view bytes, std::vector<Frame>& frames);

    // Inside a frame or a header block: the stream was cut.
    bool mid_frame() const { return !pending_.empty() || in_block_; }
    const std::string& error() const { return error_; }

private:
    bool fail(std::string why);
    bool take(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload,
              std::vector<Frame>& frames);

    std::uint32_t max_frame_size_;
    std::size_t max_header_block_;
    std::string pending_; // an incomplete frame so far
    Frame block_;         // a header block awaiting its CONTINUATION frames
    bool in_block_ = false;
    std::string error_;
};

// "PROTOCOL_ERROR" and the like for an error code, its number when unknown.
std::string error_code_name(std::uint32_t code);

} // namespace vortan::wire::http2
