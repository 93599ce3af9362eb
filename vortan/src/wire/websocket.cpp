/*
 * Speaks the client's half of WebSocket over plain byte strings and does no I/O of its own. The
 * caller sends the upgrade request, then passes the growing answer to read_upgrade_answer with the
 * same key until it is judged. Bytes past the answer's reported size already belong to frames and
 * go to FrameReader, which keeps its state between calls, so input may be split anywhere. Outgoing
 * payloads become masked frames through encode_frame, while masked frames coming in are refused.
 */
#include "wire/websocket.h"

#include "ascii_case.h"
#include "wire/base64.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <openssl/sha.h>

namespace vortan::wire::websocket {

namespace {

constexpr std::string_view accept_guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The top bit of the 4-bit opcode marks control frames: 8, 9 and 10 are close, ping and pong.
bool is_control(Opcode opcode) {
    return static_cast<std::uint8_t>(opcode) >= 8;
}

} // namespace

std::string accept_value(std::string_view key) {
    std::string joined(key);
    joined += accept_guid;
    unsigned char digest[SHA_DIGEST_LENGTH];
    // The raw 20-byte digest is what gets encoded, not its hex form.
    SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
    return base64(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string encode_upgrade_request(const UpgradeRequest& request) {
    std::string text =
        "GET " + (request.path.empty() ? std::string("/") : request.path) +
        " HTTP/1.1\r\nHost: " + request.host +
        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + request.key +
        "\r\nSec-WebSocket-Version: 13\r\n";
    for (const auto& [name, value] : request.headers)
        text += name + ": " + value + "\r\n";
    // Early data goes out only when there is both a header name and data. It is base64url text
    // because a header value cannot carry arbitrary bytes.
    if (!request.early_data_header.empty() && !request.early_data.empty())
        text += request.early_data_header + ": " + base64url(request.early_data) + "\r\n";
    text += "\r\n";
    return text;
}

UpgradeAnswerRead read_upgrade_answer(std::string_view bytes, std::string_view key) {
    UpgradeAnswerRead read;
    auto end = bytes.find("\r\n\r\n");
    // Without the blank line the answer may still be arriving, so the status keeps its default
    // unless the bytes already rule out a valid answer. Fewer than five bytes are too few to judge
    // the prefix.
    if (end == std::string_view::npos) {
        if (bytes.size() >= max_answer_header ||
            (bytes.size() >= 5 && bytes.substr(0, 5) != "HTTP/"))
            read.status = AnswerStatus::Malformed;
        return read;
    }
    // Repeated here because a whole answer can arrive in one call and never pass the checks above.
    if (end + 4 > max_answer_header || bytes.substr(0, 5) != "HTTP/") {
        read.status = AnswerStatus::Malformed;
        return read;
    }
    // Keeps the last header line's own CRLF, so each search for a line end below succeeds and
    // `next` is never npos.
    auto header = bytes.substr(0, end + 2);
    auto line_end = header.find("\r\n");
    read.status_line = std::string(header.substr(0, line_end));
    auto space = read.status_line.find(' ');
    // Three characters must follow the space: in "HTTP/1.1 101" the space is at 8 and the size is
    // 12, just enough.
    if (space == std::string::npos || read.status_line.size() < space + 4) {
        read.status = AnswerStatus::Malformed;
        return read;
    }
    auto code = read.status_line.substr(space + 1, 3);
    if (!std::all_of(code.begin(), code.end(), [](unsigned char c) { return std::isdigit(c); })) {
        read.status = AnswerStatus::Malformed;
        return read;
    }
    if (code != "101") {
        read.status = AnswerStatus::Refused;
        return read;
    }
    bool accepted = false;
    for (auto at = line_end + 2; at < header.size();) {
        auto next = header.find("\r\n", at);
        auto line = header.substr(at, next - at);
        at = next + 2;
        auto colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        // Names compare without case, the value exactly. If the header is repeated, the last one
        // decides.
        if (ascii_lower(trim(line.substr(0, colon))) == "sec-websocket-accept")
            accepted = trim(line.substr(colon + 1)) == accept_value(key);
    }
    if (!accepted) {
        read.status = AnswerStatus::Malformed;
        return read;
    }
    read.status = AnswerStatus::Switched;
    // Counts the blank line too; the first frame may start right here in the same bytes.
    read.size = end + 4;
    return read;
}

void encode_frame(Opcode opcode, std::string_view payload, std::array<std::uint8_t, 4> mask,
                  std::string& out) {
    // The final bit is always set, so each call sends one whole, unfragmented message.
    out.push_back(static_cast<char>(0x80 | static_cast<std::uint8_t>(opcode)));
    const auto size = payload.size();
    // The length takes the shortest form that fits, and 0x80 beside it is the mask bit. A size of
    // 300 is written as 126, then 0x01 0x2c.
    if (size < 126) {
        out.push_back(static_cast<char>(0x80 | size));
    } else if (size <= 0xffff) {
        out.push_back(static_cast<char>(0x80 | 126));
        out.push_back(static_cast<char>(size >> 8));
        out.push_back(static_cast<char>(size & 0xff));
    } else {
        out.push_back(static_cast<char>(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            out.push_back(static_cast<char>((static_cast<std::uint64_t>(size) >> shift) & 0xff));
    }
    out.append(reinterpret_cast<const char*>(mask.data()), mask.size());
    const auto start = out.size();
    out.append(payload);
    char* data = out.data() + start;
    // Eight bytes at a time: masking is the one pass over every byte sent.
    std::uint64_t wide;
    std::uint8_t repeated[8];
    for (int i = 0; i < 8; ++i)
        repeated[i] = mask[i % 4];
    // Loaded by memcpy just as the data words are, so the result does not depend on byte order,
    // and unaligned data is fine.
    std::memcpy(&wide, repeated, 8);
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        word ^= wide;
        std::memcpy(data + i, &word, 8);
    }
    // `i` is a multiple of 8 here, so `i % 4` carries on the mask at the right byte.
    for (; i < size; ++i)
        data[i] = static_cast<char>(data[i] ^ mask[i % 4]);
}

FrameReader::FrameReader(std::uint64_t max_payload) : max_payload_(max_payload) {}

bool FrameReader::mid_message() const {
    // Between two fragments no header or payload is held, and in_message_ alone tells that more
    // must come.
    return !closed_ && (in_payload_ || !header_.empty() || in_message_);
}

bool FrameReader::fail(std::string why) {
    // The stored text is also the failed state: read refuses all further input while it is not
    // empty, so `why` must not be empty.
    error_ = std::move(why);
    return false;
}

// Checks a complete header in header_ and starts its payload.
bool FrameReader::take_header() {
    // read calls this only once header_ holds the 2, 4 or 10 bytes its length form needs, so the
    // indexing below stays in range.
    const auto first = static_cast<std::uint8_t>(header_[0]);
    const auto second = static_cast<std::uint8_t>(header_[1]);
    final_ = (first & 0x80) != 0;
    opcode_ = static_cast<Opcode>(first & 0x0f);
    std::uint64_t length = second & 0x7f;
    if (length == 126) {
        length = (std::uint64_t(static_cast<std::uint8_t>(header_[2])) << 8) |
                 static_cast<std::uint8_t>(header_[3]);
    } else if (length == 127) {
        length = 0;
        for (int i = 2; i < 10; ++i)
            length = (length << 8) | static_cast<std::uint8_t>(header_[i]);
        if (length >> 63)
            return fail("a frame length with its top bit set");
    }
    // Everything needed is already in locals; emptying it now lets the next frame's header start
    // from nothing.
    header_.clear();
    switch (opcode_) {
    case Opcode::Continuation:
        if (!in_message_)
            return fail("a continuation frame outside a fragmented message");
        break;
    case Opcode::Text:
    case Opcode::Binary:
        if (in_message_)
            return fail("a new message inside a fragmented one");
        break;
    case Opcode::Close:
    case Opcode::Ping:
    case Opcode::Pong:
        if (!final_ || length > 125)
            return fail("a control frame fragmented or longer than 125 bytes");
        break;
    default:
        return fail("a frame of unknown opcode " + std::to_string(first & 0x0f));
    }
    // Control frames leave in_message_ alone, so a ping may come between two fragments. The limit
    // applies to each data frame, not to the sum of a message's fragments.
    if (!is_control(opcode_)) {
        if (length > max_payload_)
            return fail("a frame of " + std::to_string(length) + " bytes, beyond the limit of " +
                        std::to_string(max_payload_));
        in_message_ = !final_;
    }
    remaining_ = length;
    in_payload_ = true;
    control_.clear();
    return true;
}

bool FrameReader::read(std::string_view bytes, std::string& data, std::vector<std::string>& pings) {
    if (!error_.empty())
        return false;
    // After a close frame the remaining bytes are ignored and the call still succeeds.
    while (!bytes.empty() && !closed_) {
        if (!in_payload_) {
            header_.push_back(bytes.front());
            bytes.remove_prefix(1);
            if (header_.size() == 1) {
                if (static_cast<std::uint8_t>(header_[0]) & 0x70)
                    return fail("a frame with reserved bits set");
                continue;
            }
            const auto second = static_cast<std::uint8_t>(header_[1]);
            if (header_.size() == 2 && (second & 0x80))
                return fail("a masked frame from the server");
            const auto short_length = second & 0x7f;
            // Two fixed bytes, plus 2 or 8 of extended length.
            const std::size_t wanted = short_length == 126 ? 4 : short_length == 127 ? 10 : 2;
            if (header_.size() < wanted)
                continue;
            if (!take_header())
                return false;
        }
        // Runs even when the header used up the last byte, so a frame with an empty payload
        // completes at once instead of waiting for more input.
        const auto take =
            static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size()));
        // Data is handed over as it arrives, before its frame is complete, whereas control
        // payloads are gathered whole first.
        if (is_control(opcode_))
            control_.append(bytes.substr(0, take));
        else
            data.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        remaining_ -= take;
        if (remaining_ > 0)
            continue;
        in_payload_ = false;
        // The caller gets the ping's payload to answer with; pong and close payloads are dropped.
        if (opcode_ == Opcode::Ping)
            pings.push_back(control_);
        else if (opcode_ == Opcode::Close)
            closed_ = true;
    }
    return true;
}

} // namespace vortan::wire::websocket
