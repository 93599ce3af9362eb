// HTTP/2's client wire forms: the frames a client writes, the reader of the
// server's frames fed whole, byte by byte, short, oversized and malformed, and
// the header decoder on the worked examples of RFC 7541 and on broken blocks.
#include "raw_http2_frame.h"
#include "wire/hpack.h"
#include "wire/http2.h"

#include <gtest/gtest.h>

namespace vortan::wire {
namespace {

using http2::Frame;
using http2::FrameReader;
using http2::FrameType;

// Spaces may stand anywhere, so test data can be grouped by field. Digits are taken in pairs: "0c
// 04" gives the bytes 12 and 4. Their number must be even for the last one to count.
std::string from_hex(std::string_view hex) {
    std::string bytes;
    std::string digits;
    for (char c : hex) {
        if (c == ' ')
            continue;
        digits.push_back(c);
        if (digits.size() == 2) {
            bytes.push_back(static_cast<char>(std::stoi(digits, nullptr, 16)));
            digits.clear();
        }
    }
    return bytes;
}

using vortan::testing::raw_frame;

// What a reader had produced when its input ended or was refused; `error` is meaningful when
// `intact` is false.
struct ReadOutcome {
    bool intact = true;
    std::vector<Frame> frames;
    std::string error;
    bool mid_frame = false;
};

// Feeds the bytes in steps of `piece`, the last step being whatever remains. `piece` must be above
// 0 or the loop would not advance. It stops at the first refusal, so `error` is the one that broke
// the stream.
ReadOutcome read_frames(std::string_view bytes, std::size_t piece) {
    FrameReader reader;
    ReadOutcome outcome;
    for (std::size_t at = 0; at < bytes.size() && outcome.intact; at += piece)
        outcome.intact = reader.read(bytes.substr(at, piece), outcome.frames);
    outcome.error = reader.error();
    outcome.mid_frame = reader.mid_frame();
    return outcome;
}

// The expected bytes follow the frame header's order: three bytes of length, one of type, one of
// flags and four of stream id, then the payload.
TEST(Http2Wire, ClientFramesHaveTheirLayout) {
    std::string out;
    // Each setting takes 6 bytes, two for its id and four for its value, so two of them give the
    // length 00000c.
    http2::encode_settings(
        {{http2::Setting::EnablePush, 0}, {http2::Setting::InitialWindowSize, http2::max_window}},
        out);
    EXPECT_EQ(out, from_hex("00000c 04 00 00000000 0002 00000000 0004 7fffffff"));
    out.clear();
    http2::encode_settings_ack(out);
    http2::encode_window_update(0, 0x7fff0000, out);
    http2::encode_ping_ack("12345678", out);
    EXPECT_EQ(out, from_hex("000000 04 01 00000000"
                            "000004 08 00 00000000 7fff0000"
                            "000008 06 01 00000000 3132333435363738"));
    out.clear();
    // The `false` means the stream stays open: the HEADERS frame still carries flag 04, which ends
    // the header block, but not 01.
    http2::encode_headers(1, "hb", false, out);
    http2::encode_data(1, "abc", false, out);
    // An empty DATA frame with flag 01 is how a sender closes its side when it has no more bytes.
    http2::encode_data(1, {}, true, out);
    EXPECT_EQ(out, from_hex("000002 01 04 00000001 6862"
                            "000003 00 00 00000001 616263"
                            "000000 00 01 00000001"));
}

// Twelve raw frames must come out as nine: the two CONTINUATION frames are folded into their
// HEADERS frame, and the extension frame of unknown type is dropped.
TEST(Http2Wire, ReaderTakesFramesWholeAndInPieces) {
    // The first HEADERS frame lacks flag 0x04, so its block goes on until the CONTINUATION that
    // has it. The five priority bytes are built with an explicit length because they contain
    // zeros.
    const std::string bytes =
        raw_frame(4, 0, 0, from_hex("0004 00100000 0005 00004000")) + raw_frame(4, 1, 0, "") +
        raw_frame(8, 0, 0, from_hex("00010000")) + raw_frame(6, 0, 0, "pingpong") +
        // Padded HEADERS with priority, continued: the block is joined, the rest dropped.
        raw_frame(1, 0x08 | 0x20 | 0x01, 1, "\x02" + std::string("\0\0\0\0\x10", 5) + "ab" + "pp") +
        raw_frame(9, 0, 1, "cd") + raw_frame(9, 0x04, 1, "ef") +
        raw_frame(0x0b, 0, 0, "an extension frame, skipped") +
        raw_frame(0, 0x08, 1, "\x03" + std::string("data") + "ppp") +
        raw_frame(0, 0x01, 1, "tail") + raw_frame(3, 0, 1, from_hex("00000008")) +
        raw_frame(7, 0, 0, from_hex("00000001 00000000") + "bye");
    // One byte at a time splits every field, and 7 is shorter than the 9-byte frame header, so
    // cuts fall at shifting places in headers and payloads.
    for (std::size_t piece : {bytes.size(), std::size_t(1), std::size_t(7)}) {
        SCOPED_TRACE(piece);
        auto outcome = read_frames(bytes, piece);
        ASSERT_TRUE(outcome.intact) << outcome.error;
        EXPECT_FALSE(outcome.mid_frame);
        ASSERT_EQ(outcome.frames.size(), 9u);
        EXPECT_EQ(outcome.frames[0].type, FrameType::Settings);
        EXPECT_EQ(outcome.frames[0].payload.size(), 12u);
        EXPECT_EQ(outcome.frames[1].flags, http2::flag::ack);
        EXPECT_EQ(outcome.frames[2].type, FrameType::WindowUpdate);
        EXPECT_EQ(outcome.frames[3].payload, "pingpong");
        EXPECT_EQ(outcome.frames[4].type, FrameType::Headers);
        EXPECT_EQ(outcome.frames[4].payload, "abcdef");
        // The flag was on the HEADERS frame and must survive the joining with later frames, which
        // do not carry it.
        EXPECT_TRUE(outcome.frames[4].flags & http2::flag::end_stream);
        EXPECT_EQ(outcome.frames[5].payload, "data");
        // Flow control counts the whole payload: 1 byte of pad length, 4 of data and 3 of padding
        // make 8, though only 4 are handed on. Counting less would let the two sides' windows
        // drift apart.
        EXPECT_EQ(outcome.frames[5].flow_length, 8u);
        EXPECT_EQ(outcome.frames[6].payload, "tail");
        EXPECT_TRUE(outcome.frames[6].flags & http2::flag::end_stream);
        EXPECT_EQ(outcome.frames[7].type, FrameType::RstStream);
        EXPECT_EQ(outcome.frames[8].type, FrameType::GoAway);
        // The first 8 bytes are the last stream id and the error code; the debug text follows.
        EXPECT_EQ(outcome.frames[8].payload.substr(8), "bye");
    }
}

TEST(Http2Wire, ShortInputWaitsForTheRest) {
    const auto frame = raw_frame(0, 0, 1, "abcdef");
    // The cuts are at nothing, inside the 9-byte header, and one byte short of the end.
    for (std::size_t cut : {std::size_t(0), std::size_t(5), frame.size() - 1}) {
        FrameReader reader;
        std::vector<Frame> frames;
        ASSERT_TRUE(reader.read(std::string_view(frame).substr(0, cut), frames));
        EXPECT_TRUE(frames.empty());
        // With no bytes read the reader is between frames, which is the one cut where an end of
        // input would be clean.
        EXPECT_EQ(reader.mid_frame(), cut > 0);
        ASSERT_TRUE(reader.read(std::string_view(frame).substr(cut), frames));
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].payload, "abcdef");
    }
    // A header block whose CONTINUATION has not come yet is unfinished.
    FrameReader reader;
    std::vector<Frame> frames;
    // The flags are 0, so the block is not marked as finished although this frame itself is
    // complete.
    ASSERT_TRUE(reader.read(raw_frame(1, 0, 1, "ab"), frames));
    EXPECT_TRUE(frames.empty());
    EXPECT_TRUE(reader.mid_frame());
}

// Every case must break the reader with a message containing `error`, whether the bytes come at
// once or in threes.
TEST(Http2Wire, MalformedAndOversizedFramesAreRefused) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* error;
    };
    // The oversized header is cut to 9 bytes: the length alone must bring the refusal, before any
    // payload is buffered. The window update 80000000 has just the reserved top bit set, so its
    // increment is 0. In the last case four pieces of 16384 bytes reach exactly 65536, which is
    // allowed, and the one further byte goes beyond it.
    const Case cases[] = {
        {"oversized", raw_frame(0, 0, 1, std::string(16385, 'x')),
         "a DATA frame of 16385 bytes, beyond the 16384 allowed"},
        {"oversized header only", raw_frame(0, 0, 1, std::string(20000, 'x')).substr(0, 9),
         "beyond the 16384 allowed"},
        {"data on stream 0", raw_frame(0, 0, 0, "x"), "a DATA frame on stream 0"},
        {"padding fills the frame", raw_frame(0, 0x08, 1, "\x04" + std::string("abc")),
         "padding of 4 bytes fills it"},
        {"padded without pad length", raw_frame(0, 0x08, 1, ""), "without its pad length"},
        {"headers on stream 0", raw_frame(1, 0x04, 0, "x"), "a HEADERS frame on stream 0"},
        {"priority cut", raw_frame(1, 0x24, 1, "abc"), "too short for its priority"},
        {"priority of 4 bytes", raw_frame(2, 0, 1, "abcd"),
         "a PRIORITY frame of 4 bytes where 5 belong"},
        {"reset on stream 0", raw_frame(3, 0, 0, "abcd"), "a RST_STREAM frame on stream 0"},
        {"reset of 3 bytes", raw_frame(3, 0, 1, "abc"), "RST_STREAM frame of 3 bytes"},
        {"settings on a stream", raw_frame(4, 0, 3, ""), "a SETTINGS frame on stream 3"},
        {"settings of 5 bytes", raw_frame(4, 0, 0, "abcde"), "a SETTINGS frame of 5 bytes"},
        {"settings ack with payload", raw_frame(4, 1, 0, "abcdef"), "acknowledging"},
        {"push promise", raw_frame(5, 0x04, 1, "abcd"), "PUSH_PROMISE"},
        {"ping of 7 bytes", raw_frame(6, 0, 0, "1234567"), "a PING frame of 7 bytes"},
        {"ping on a stream", raw_frame(6, 0, 1, "12345678"), "a PING frame on stream 1"},
        {"goaway of 7 bytes", raw_frame(7, 0, 0, "1234567"), "a GOAWAY frame of 7 bytes"},
        {"window update of nothing", raw_frame(8, 0, 1, from_hex("80000000")),
         "WINDOW_UPDATE frame of no increment"},
        {"window update of 3 bytes", raw_frame(8, 0, 0, "abc"), "WINDOW_UPDATE frame of 3 bytes"},
        {"continuation alone", raw_frame(9, 0x04, 1, "ab"), "outside a header block"},
        {"data inside a header block", raw_frame(1, 0, 1, "ab") + raw_frame(0, 0, 1, "x"),
         "a DATA frame inside a header block on stream 1"},
        {"continuation on another stream", raw_frame(1, 0, 1, "ab") + raw_frame(9, 4, 3, "x"),
         "a CONTINUATION frame inside a header block"},
        {"header block too large",
         raw_frame(1, 0, 1, std::string(16384, 'h')) + raw_frame(9, 0, 1, std::string(16384, 'h')) +
             raw_frame(9, 0, 1, std::string(16384, 'h')) +
             raw_frame(9, 0, 1, std::string(16384, 'h')) + raw_frame(9, 4, 1, "h"),
         "a header block beyond 65536 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // In threes, the error can arise in the middle of a frame or several calls after its
        // start, and must read the same.
        for (std::size_t piece : {c.bytes.size(), std::size_t(3)}) {
            auto outcome = read_frames(c.bytes, piece);
            EXPECT_FALSE(outcome.intact);
            EXPECT_NE(outcome.error.find(c.error), std::string::npos) << outcome.error;
        }
    }
    // Nothing reads after the stream broke.
    FrameReader reader;
    std::vector<Frame> frames;
    EXPECT_FALSE(reader.read(raw_frame(0, 0, 0, "x"), frames));
    // This PING is valid by itself; it is refused because the reader stays broken after its first
    // error.
    EXPECT_FALSE(reader.read(raw_frame(6, 0, 0, "12345678"), frames));
    EXPECT_TRUE(frames.empty());
}

// The request examples of RFC 7541 C.3 (plain) and C.4 (Huffman): three blocks
// through one decoder, the later ones using the table the earlier ones filled.
TEST(Http2Wire, HeaderDecoderFollowsTheWorkedRequestExamples) {
    using Fields = std::vector<hpack::HeaderField>;
    // Each pair holds one request's block, plain first and Huffman-coded second. In the second
    // request `be` is index 62, the newest dynamic entry, which is the authority. By the third,
    // cache-control has pushed it to 63, hence `bf`.
    const std::vector<std::pair<std::string, std::string>> series[] = {
        {{"8286 8441 0f77 7777 2e65 7861 6d70 6c65 2e63 6f6d",
          "8286 8441 8cf1 e3c2 e5f2 3a6b a0ab 90f4 ff"},
         {"8286 84be 5808 6e6f 2d63 6163 6865", "8286 84be 5886 a8eb 1064 9cbf"},
         {"8287 85bf 400a 6375 7374 6f6d 2d6b 6579 0c63 7573 746f 6d2d 7661 6c75 65",
          "8287 85bf 4088 25a8 49e9 5ba9 7d7f 8925 a849 e95b b8e8 b4bf"}},
    };
    const Fields expected[] = {
        {{":method", "GET"},
         {":scheme", "http"},
         {":path", "/"},
         {":authority", "www.example.com"}},
        {{":method", "GET"},
         {":scheme", "http"},
         {":path", "/"},
         {":authority", "www.example.com"},
         {"cache-control", "no-cache"}},
        {{":method", "GET"},
         {":scheme", "https"},
         {":path", "/index.html"},
         {":authority", "www.example.com"},
         {"custom-key", "custom-value"}},
    };
    const std::size_t table_sizes[] = {57, 110, 164};
    for (bool huffman : {false, true}) {
        SCOPED_TRACE(huffman ? "Huffman" : "plain");
        // One decoder serves all three blocks of a series; a new one per block would have no entry
        // for `be` or `bf` to refer to. The two series do not share it, so both begin with an
        // empty table.
        hpack::Decoder decoder;
        for (std::size_t i = 0; i < 3; ++i) {
            Fields fields;
            const auto& block = huffman ? series[0][i].second : series[0][i].first;
            ASSERT_TRUE(decoder.decode(from_hex(block), fields)) << decoder.error();
            EXPECT_EQ(fields, expected[i]);
            EXPECT_EQ(decoder.table_size(), table_sizes[i]);
        }
    }
}

TEST(Http2Wire, HuffmanCodeCoversEveryByte) {
    // All 256 byte values in one string, so that short and long codes also follow each other
    // across byte boundaries.
    std::string every;
    for (int c = 0; c < 256; ++c)
        every.push_back(static_cast<char>(c));
    for (const std::string& text : {every, std::string("www.example.com"), std::string()}) {
        std::string decoded;
        ASSERT_TRUE(hpack::huffman_decode(hpack::huffman_encode(text), decoded));
        EXPECT_EQ(decoded, text);
    }
    // A fixed result is needed besides the round trip, which would also pass if encoder and
    // decoder shared the same wrong table.
    EXPECT_EQ(hpack::huffman_encode("no-cache"), from_hex("a8eb 1064 9cbf"));
    struct Case {
        const char* what;
        std::string coded;
    };
    // The end-of-string code is 30 one bits and may not appear in a string. Padding may be at most
    // 7 bits, so a whole extra byte of ones is refused even though its bits are right.
    const Case broken[] = {
        {"the end-of-string code", from_hex("ffff fffc")},
        {"padding of 8 bits", from_hex("a8eb 1064 9cbf ff")},
        {"padding that is not ones", from_hex("1e")}, // '0', then 110
        {"a code cut in its middle", from_hex("fe")},
    };
    for (const auto& c : broken) {
        SCOPED_TRACE(c.what);
        std::string decoded;
        EXPECT_FALSE(hpack::huffman_decode(c.coded, decoded));
    }
}

TEST(Http2Wire, HeaderDecoderRefusesBrokenBlocks) {
    struct Case {
        const char* what;
        std::string block;
        const char* error;
    };
    // With an empty dynamic table, `be` (index 62) is the first index past the static entries. The
    // size update decodes as 31 + 98 + 31 * 128 = 4097, one above the default limit of 4096. In
    // `82 1f` the four index bits are all ones, which promises a further byte that is not there.
    const Case cases[] = {
        {"index 0", from_hex("80"), "index outside the tables"},
        {"index past the dynamic table", from_hex("be"), "index outside the tables"},
        {"name index past the tables", from_hex("7f 20 01 61"), "name index outside"},
        {"size update past the limit", from_hex("3f e2 1f"), "a table size of 4097"},
        {"size update after a field", from_hex("82 20"), "after the first field"},
        {"string cut short", from_hex("40 05 61 62"), "cut short or badly Huffman-coded"},
        {"value missing", from_hex("40 01 61"), "value that is cut short"},
        {"bad Huffman", from_hex("41 84 ffff fffc"), "value that is cut short or badly"},
        {"integer without end", from_hex("ff ff ff ff ff ff"), "index outside the tables"},
        {"literal index cut short", from_hex("82 1f"), "a header field cut short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own decoder, because an error ends the use of the one it happened in.
        hpack::Decoder decoder;
        std::vector<hpack::HeaderField> fields;
        EXPECT_FALSE(decoder.decode(c.block, fields));
        EXPECT_NE(decoder.error().find(c.error), std::string::npos) << decoder.error();
        // Its table is out of step: nothing decodes after.
        EXPECT_FALSE(decoder.decode(from_hex("82"), fields));
    }
    // The second argument bounds the decoded header list, not the table.
    hpack::Decoder bounded(4096, 100);
    std::vector<hpack::HeaderField> fields;
    std::string big;
    // Name and value come to 86 bytes, below the bound. The 32 bytes of overhead per field bring
    // it to 118, so the refusal shows that the overhead is counted.
    hpack::encode_literal("x-long", std::string(80, 'v'), big);
    EXPECT_FALSE(bounded.decode(big, fields));
    EXPECT_NE(bounded.error().find("beyond 100 bytes"), std::string::npos);
}

// Sizes are chosen so that a limit of 50 holds either entry but not both, which makes it visible
// which one is evicted.
TEST(Http2Wire, DynamicTableEvictsAndResizes) {
    hpack::Decoder decoder;
    std::vector<hpack::HeaderField> fields;
    // Two fields indexed (44 and 45 bytes), then the table shrunk to 50: the older goes.
    std::string block = from_hex("40 06") + "name-a" + from_hex("06") + "value1" +
                        from_hex("40 07") + "name-bb" + from_hex("06") + "value2";
    ASSERT_TRUE(decoder.decode(block, fields)) << decoder.error();
    EXPECT_EQ(decoder.table_size(), 89u);
    fields.clear();
    // `3f 13` sets the size to 31 + 19 = 50. At 89 bytes the table must drop its oldest entry,
    // name-a, and `be` then finds name-bb as the newest.
    ASSERT_TRUE(decoder.decode(from_hex("3f 13 be"), fields)) << decoder.error();
    EXPECT_EQ(decoder.table_size(), 45u);
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0], (hpack::HeaderField{"name-bb", "value2"}));
    fields.clear();
    // Index 63 would be the second dynamic entry, which is the one just evicted.
    EXPECT_FALSE(decoder.decode(from_hex("bf"), fields));
    // A field larger than the whole table empties it.
    hpack::Decoder small;
    // After the same shrinking to 50, name-a fits with 44 bytes. The next field needs 1 + 20 + 32
    // = 53, so everything is evicted and the field itself is not stored. This is no error: the
    // block still decodes.
    ASSERT_TRUE(small.decode(from_hex("3f 13") + from_hex("40 06") + "name-a" + from_hex("06") +
                                 "value1" + from_hex("40 01 78 14") + std::string(20, 'y'),
                             fields))
        << small.error();
    EXPECT_EQ(small.table_size(), 0u);
    // Never-indexed and without-indexing literals leave the table alone.
    hpack::Decoder plain;
    std::string literals;
    hpack::encode_literal(":status", "404", literals);
    // The leading 10 marks a literal that must never be indexed, with name "a" and value "b".
    literals += from_hex("10 01 61 01 62");
    fields.clear();
    ASSERT_TRUE(plain.decode(literals, fields)) << plain.error();
    EXPECT_EQ(fields, (std::vector<hpack::HeaderField>{{":status", "404"}, {"a", "b"}}));
    // Both fields were delivered, yet neither takes room in the table, so later indexes do not
    // shift.
    EXPECT_EQ(plain.table_size(), 0u);
}

} // namespace
} // namespace vortan::wire
