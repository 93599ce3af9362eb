// The WebSocket client's wire forms: the upgrade and its answer, masked frames
// out, and the reader of the server's frames fed whole, byte by byte, short,
// oversized and malformed.
#include "wire/websocket.h"

#include <gtest/gtest.h>

namespace vortan::wire::websocket {
namespace {

// A server's frame: never masked.
std::string server_frame(std::uint8_t first, std::string_view payload) {
    // The first byte is taken raw, so that tests can build frames with a cleared final bit,
    // reserved bits or an unknown opcode.
    std::string out(1, static_cast<char>(first));
    // The length takes the shortest of three forms, high byte first. Up to 125 it sits in the
    // second byte itself; 126 there announces two more bytes and 127 announces eight. A payload of
    // 300 bytes gives 126, 0x01, 0x2c.
    if (payload.size() < 126) {
        out.push_back(static_cast<char>(payload.size()));
    } else if (payload.size() <= 0xffff) {
        out.push_back(126);
        out.push_back(static_cast<char>(payload.size() >> 8));
        out.push_back(static_cast<char>(payload.size() & 0xff));
    } else {
        out.push_back(127);
        // The size is widened to 64 bits before shifting, since a shift by 56 would be undefined
        // on a 32-bit size_t.
        for (int shift = 56; shift >= 0; shift -= 8)
            out.push_back(static_cast<char>((std::uint64_t(payload.size()) >> shift) & 0xff));
    }
    out.append(payload);
    return out;
}

std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    // i * 7 alone would repeat every 256 bytes. Adding i / 251 shifts the sequence as it goes, so
    // that a lost or misplaced block of that size shows up in a comparison.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return bytes;
}

TEST(WebSocketWire, UpgradeRequestCarriesHostPathHeadersAndEarlyData) {
    // The early data is chosen to exercise the URL-safe alphabet: fb ff 00 78 encodes to "-_8AeA",
    // with "-" and "_" in place of "+" and "/", and no padding.
    UpgradeRequest request{"cdn.example",
                           "/ray?x=1",
                           {{"User-Agent", "u"}},
                           "dGhlIHNhbXBsZSBub25jZQ==",
                           "Sec-WebSocket-Protocol",
                           std::string("\xfb\xff\x00x", 4)};
    auto text = encode_upgrade_request(request);
    EXPECT_EQ(text, "GET /ray?x=1 HTTP/1.1\r\nHost: cdn.example\r\nUpgrade: websocket\r\n"
                    "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                    "Sec-WebSocket-Version: 13\r\nUser-Agent: u\r\n"
                    "Sec-WebSocket-Protocol: -_8AeA\r\n\r\n");
    // The early data header's name stays set here, so it is the empty data that must drop the
    // header. An empty path must become "/".
    request.early_data.clear();
    request.path.clear();
    auto plain = encode_upgrade_request(request);
    EXPECT_EQ(plain.rfind("GET / HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(plain.find("Sec-WebSocket-Protocol"), std::string::npos);
    // The example of RFC 6455 section 1.3.
    EXPECT_EQ(accept_value("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocketWire, UpgradeAnswers) {
    const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
    // The accept header is in lower case with two spaces after its colon, so the reader must
    // ignore case in names and trim the value.
    const std::string switched = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                 "Connection: Upgrade\r\nsec-websocket-accept:  "
                                 "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
    struct Case {
        std::string bytes;
        AnswerStatus status;
        std::size_t size;
    };
    // The size stops after the blank line, leaving "frames" for the frame reader; every other
    // outcome reports 0. A 404 is Refused without an accept value, while a 101 needs the right
    // one. The SSH banner and the overlong header have no blank line, yet must be Malformed, or a
    // caller would wait for more bytes without end.
    const Case cases[] = {
        {switched + "frames", AnswerStatus::Switched, switched.size()},
        {switched.substr(0, switched.size() - 1), AnswerStatus::Incomplete, 0},
        {"", AnswerStatus::Incomplete, 0},
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", AnswerStatus::Refused, 0},
        {"HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: wrong\r\n\r\n",
         AnswerStatus::Malformed, 0},
        {"HTTP/1.1 101 Switching Protocols\r\n\r\n", AnswerStatus::Malformed, 0},
        {"SSH-2.0-OpenSSH\r\n", AnswerStatus::Malformed, 0},
        {"HTTP/1.1 1x1 Odd\r\n\r\n", AnswerStatus::Malformed, 0},
        {"HTTP/1.1\r\n\r\n", AnswerStatus::Malformed, 0},
        {"HTTP/1.1 200 OK\r\nX: " + std::string(max_answer_header, 'a'), AnswerStatus::Malformed,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 40));
        auto read = read_upgrade_answer(c.bytes, key);
        EXPECT_EQ(read.status, c.status);
        EXPECT_EQ(read.size, c.size);
    }
    // Index 3 is the 404 case, so keep its place when adding cases.
    EXPECT_EQ(read_upgrade_answer(cases[3].bytes, key).status_line, "HTTP/1.1 404 Not Found");
}

// The client's frames, unmasked as a server would, for each length form.
TEST(WebSocketWire, ClientFramesAreMaskedInEachLengthForm) {
    const std::array<std::uint8_t, 4> mask{0x12, 0x34, 0x56, 0x78};
    // The sizes sit on both sides of each change of length form: 125 and 126, 65535 and 65536.
    for (std::size_t size : {0u, 1u, 125u, 126u, 65535u, 65536u, 70001u}) {
        SCOPED_TRACE(size);
        auto payload = pattern(size);
        std::string out;
        encode_frame(Opcode::Binary, payload, mask, out);
        // Two header bytes and a four-byte mask are the least a frame can have. The assertion also
        // guards the indexing below.
        ASSERT_GE(out.size(), 6u);
        EXPECT_EQ(static_cast<std::uint8_t>(out[0]), 0x82);
        auto second = static_cast<std::uint8_t>(out[1]);
        EXPECT_TRUE(second & 0x80);
        // The header is 2 bytes plus 0, 2 or 8 of extended length plus 4 of mask, which gives 6, 8
        // or 14.
        std::size_t header = (second & 0x7f) == 127 ? 14 : (second & 0x7f) == 126 ? 8 : 6;
        EXPECT_EQ(second & 0x7f, size < 126 ? size : size <= 0xffff ? 126u : 127u);
        ASSERT_EQ(out.size(), header + size);
        EXPECT_EQ(out.substr(header - 4, 4), "\x12\x34\x56\x78");
        std::string unmasked = out.substr(header);
        // XOR undoes itself, so applying the mask again restores the payload. The mask index
        // starts at 0 with the payload's first byte, not the frame's.
        for (std::size_t i = 0; i < unmasked.size(); ++i)
            unmasked[i] = static_cast<char>(unmasked[i] ^ mask[i % 4]);
        // Comparing inside EXPECT_TRUE keeps a failure from printing up to 70001 bytes.
        EXPECT_TRUE(unmasked == payload);
    }
}

TEST(WebSocketWire, ReaderTakesFramesWholeOrInPieces) {
    auto big = pattern(70000);
    // A ping comes between whole messages and a pong between the two fragments (0x02 without the
    // final bit, 0x80 with it), since control frames may interrupt a fragmented message. Text
    // (0x81) is delivered like binary. The close carries status 0x03e8, which is 1000, and the
    // frame after it must be ignored without an error.
    const std::string stream = server_frame(0x82, "first") + server_frame(0x89, "are you there") +
                               server_frame(0x02, "frag") + server_frame(0x8a, "unasked pong") +
                               server_frame(0x80, "mented") + server_frame(0x82, "") +
                               server_frame(0x82, pattern(300)) + server_frame(0x81, big) +
                               server_frame(0x88, "\x03\xe8") + server_frame(0x82, "after close");
    const std::string expected = "first"
                                 "fragmented" +
                                 pattern(300) + big;
    // One byte at a time splits every header at every point, and the other sizes make boundaries
    // fall inside headers and payloads. The results must not depend on the piece size.
    for (std::size_t piece : {stream.size(), std::size_t(1), std::size_t(3), std::size_t(4096)}) {
        SCOPED_TRACE(piece);
        FrameReader reader;
        std::string data;
        std::vector<std::string> pings;
        // Output gathers in data and pings across calls. The last piece may be short, as substr
        // clamps it to what remains.
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            ASSERT_TRUE(reader.read(std::string_view(stream).substr(at, piece), data, pings))
                << reader.error();
        }
        EXPECT_TRUE(data == expected) << data.size();
        EXPECT_EQ(pings, std::vector<std::string>{"are you there"});
        EXPECT_TRUE(reader.closed());
        EXPECT_FALSE(reader.mid_message());
    }
}

TEST(WebSocketWire, ReaderRefusesMalformedAndOversizedFrames) {
    std::string masked = server_frame(0x82, "x");
    masked[1] = static_cast<char>(masked[1] | 0x80);
    // An eight-byte length whose highest bit is set, which the protocol forbids.
    std::string top_bit = std::string("\x82\x7f\x80", 3) + std::string(7, '\0');
    struct Case {
        std::string bytes;
        const char* error;
    };
    // Each case breaks one rule. 0xc2 is 0x82 with a reserved bit added, 0x09 is a ping without
    // the final bit, and 126 bytes is one more than a control frame may carry. In the "new
    // message" case, 0x02 leaves a message open and 0x82 starts another instead of continuing it.
    const Case cases[] = {
        {masked, "masked frame"},
        {server_frame(0xc2, "x"), "reserved bits"},
        {server_frame(0x83, "x"), "unknown opcode 3"},
        {server_frame(0x80, "x"), "continuation frame outside"},
        {server_frame(0x02, "a") + server_frame(0x82, "b"), "new message inside"},
        {server_frame(0x09, "x"), "control frame fragmented"},
        {server_frame(0x89, std::string(126, 'p')), "longer than 125"},
        {server_frame(0x82, std::string(1025, 'o')), "1025 bytes, beyond the limit of 1024"},
        {top_bit, "top bit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        FrameReader reader(1024);
        std::string data;
        std::vector<std::string> pings;
        EXPECT_FALSE(reader.read(c.bytes, data, pings));
        // Only a fragment of the message is matched, so its wording may change around these words.
        EXPECT_NE(reader.error().find(c.error), std::string::npos) << reader.error();
        // Once failed, it stays failed.
        EXPECT_FALSE(reader.read(server_frame(0x82, "ok"), data, pings));
    }
}

TEST(WebSocketWire, ShortStreamsLeaveTheReaderMidMessage) {
    const std::string frame = server_frame(0x82, pattern(200));
    // 200 bytes need a four-byte header: 0x82, 126, 0x00, 0xc8. Cuts 1 to 4 therefore end within
    // or right after the header, and 203 leaves one payload byte missing.
    for (std::size_t cut : {1u, 2u, 3u, 4u, 100u, 203u}) {
        SCOPED_TRACE(cut);
        FrameReader reader;
        std::string data;
        std::vector<std::string> pings;
        ASSERT_TRUE(reader.read(std::string_view(frame).substr(0, cut), data, pings));
        EXPECT_TRUE(reader.mid_message());
        // Payload is handed out as it arrives, not held until the frame is whole: a cut at 100
        // yields 96 bytes.
        EXPECT_EQ(data, pattern(200).substr(0, cut > 4 ? cut - 4 : 0));
    }
    FrameReader fragmented;
    std::string data;
    std::vector<std::string> pings;
    // This frame is complete but lacks the final bit, so the message stays open until a
    // continuation ends it.
    ASSERT_TRUE(fragmented.read(server_frame(0x02, "half"), data, pings));
    EXPECT_TRUE(fragmented.mid_message());
}

} // namespace
} // namespace vortan::wire::websocket
