// The client's side of WebSocket (RFC 6455) as pure functions over bytes: the
// HTTP/1.1 upgrade request and the server's answer to it, masked frames out
// and a streaming reader of the server's frames.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vortan::wire::websocket {

enum class Opcode : std::uint8_t {
    Continuation = 0,
    Text = 1,
    Binary = 2,
    Close = 8,
    Ping = 9,
    Pong = 10
};

struct UpgradeRequest {
    std::string host;
    std::string path;                                         // "/" when empty
    std::vector<std::pair<std::string, std::string>> headers; // besides Host
    std::string key;                                          // the base64 form of 16 random bytes
    // Bytes that ride in a header of the request rather than in the first
    // frame, base64url without padding; none when the name is empty.
    std::string early_data_header;
    std::string early_data;
};

std::string encode_upgrade_request(const UpgradeRequest& request);

// The Sec-WebSocket-Accept value the server must answer `key` with.
std::string accept_value(std::string_view key);

enum class AnswerStatus { Incomplete, Switched, Refused, Malformed };

inline constexpr std::size_t max_answer_header = 16 * 1024;

struct UpgradeAnswerRead {
    AnswerStatus status = AnswerStatus::Incomplete;
    std::string status_line; // when the header is complete
    std::size_t size = 0;    // the header's bytes when Switched
};

// Switched only for a 101 answer carrying the accept value of `key`; Refused
// for any other status; Malformed for what is not an HTTP answer, a 101
// without the right accept value, or a header beyond max_answer_header.
UpgradeAnswerRead read_upgrade_answer(std::string_view bytes, std::string_view key);

// Appends one final frame of `payload`, masked with `mask`, as a client sends.
void encode_frame(Opcode opcode, std::string_view payload, std::array<std::uint8_t, 4> mask,
                  std::string& out);

// Reads the server's frames as they arrive, in pieces of any size: the payload
// of data frames goes out at once, control frames are gathered whole.
class FrameReader {
public:
    // Data frames longer than `max_payload` are refused.
    explicit FrameReader(std::uint64_t max_payload = std::uint64_t(1) << 32);

    // Appends the data in `bytes` to `data` and the payload of each ping to
    // answer to `pings`; false once the stream is malformed. After a close
    // frame the rest is ignored.
    bool read(std::string_view bytes, std::string& data, std::vector<std::string>& pings);

    bool closed() const { return closed_; }
    // Inside a frame or a fragmented message: the stream was cut.
    bool mid_message() const;
    std::string error() const { return error_; }

private:
    bool fail(std::string why);
    bool take_header();

    std::uint64_t max_payload_;
    std::string header_; // the bytes of a header not yet complete
    bool in_payload_ = false;
    Opcode opcode_ = Opcode::Binary;
    bool final_ = true;
    bool in_message_ = false; // a fragmented data message goes on
    std::uint64_t remaining_ = 0;
    std::string control_; // the payload of a control frame so far
    bool closed_ = false;
    std::string error_;
};

} // namespace vortan::wire::websocket
