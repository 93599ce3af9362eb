// The HTTP/2 transport's codec against a scripted server: its answers to
// settings and pings, the server's windows holding back what it sends, the
// answer's status, and the server's resets and goaways named in its errors.
#include "outbound/http2_codec.h"
#include "raw_http2_frame.h"

#include <gtest/gtest.h>

namespace vortan {
namespace {

namespace http2 = wire::http2;

using vortan::testing::raw_frame;

// Big-endian, the byte order of HTTP/2's integer fields: 10 becomes 00 00 00 0a.
std::string u32(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
            static_cast<char>(value >> 8), static_cast<char>(value)};
}

// The server's HEADERS frame on stream 1, the stream the codec's request uses. With end_stream
// set, the answer is complete without a body.
std::string answer_headers(const std::string& status, bool end_stream = false) {
    std::string block;
    wire::hpack::encode_literal(":status", status, block);
    std::string out;
    http2::encode_headers(1, block, end_stream, out);
    return out;
}

// The DATA frames in `bytes`, as the server reads them.
std::vector<http2::Frame> frames_of(std::string_view bytes) {
    // A new reader for each call, so nothing carries over from bytes read earlier. Frames of other
    // types come back too, and the tests below count them.
    http2::FrameReader reader;
    std::vector<http2::Frame> frames;
    EXPECT_TRUE(reader.read(bytes, frames)) << reader.error();
    return frames;
}

TEST(Http2Codec, FirstFlightOpensTheWindowsAndAsksWithPut) {
    auto flight = Http2Codec::first_flight("h2.example", "/ray");
    ASSERT_EQ(flight.rfind(http2::client_preface, 0), 0u);
    // The preface is not a frame, so it is cut off before the rest goes to the frame reader.
    auto frames = frames_of(std::string_view(flight).substr(http2::client_preface.size()));
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].type, http2::FrameType::Settings);
    EXPECT_EQ(frames[1].type, http2::FrameType::WindowUpdate);
    // The payload is an increment, not a size: the connection's window starts at default_window,
    // and adding the difference brings it to exactly max_window.
    EXPECT_EQ(frames[1].payload, u32(http2::max_window - http2::default_window));
    ASSERT_EQ(frames[2].type, http2::FrameType::Headers);
    // END_STREAM here would close the client's half before any of the tunnel's bytes could be
    // sent.
    EXPECT_FALSE(frames[2].flags & http2::flag::end_stream);
    wire::hpack::Decoder decoder;
    std::vector<wire::hpack::HeaderField> fields;
    ASSERT_TRUE(decoder.decode(frames[2].payload, fields));
    EXPECT_EQ(fields, (std::vector<wire::hpack::HeaderField>{{":method", "PUT"},
                                                             {":scheme", "https"},
                                                             {":authority", "h2.example"},
                                                             {":path", "/ray"}}));
}

TEST(Http2Codec, AnswersSettingsAndPingsAndHandsOutTheBody) {
    Http2Codec codec("vmess node 'n'", "/ray");
    std::string plain;
    // In order: SETTINGS, a PING, a PING that is itself an acknowledgement (flag 1), and the
    // answer's headers. Only the first two call for a reply; answering an acknowledgement would
    // start an endless exchange.
    ASSERT_TRUE(codec.decode(raw_frame(4, 0, 0, "") + raw_frame(6, 0, 0, "12345678") +
                                 raw_frame(6, 1, 0, "acked!!!") + answer_headers("200"),
                             plain));
    EXPECT_TRUE(plain.empty());
    ASSERT_TRUE(codec.output_waiting());
    std::string out;
    codec.take_output(out);
    // Replies are compared as one string, so their order counts as well: the settings'
    // acknowledgement first, then the ping's with the same eight bytes.
    std::string expected;
    http2::encode_settings_ack(expected);
    http2::encode_ping_ack("12345678", expected);
    EXPECT_EQ(out, expected);
    EXPECT_FALSE(codec.output_waiting());
    // Padded data, then the end of the stream in a frame of its own.
    ASSERT_TRUE(codec.decode(raw_frame(0, 0x08, 1, "\x02" + std::string("body") + "pp"), plain));
    // Flag 0x08 marks padding: the first byte, 2, is its length, so the two p's are dropped and
    // only "body" is handed out.
    EXPECT_FALSE(codec.ended());
    // A connection that closes now would cut the answer short, which is an error. After END_STREAM
    // below, the same question gives an empty string.
    EXPECT_FALSE(codec.end_of_stream_error(true).empty());
    ASSERT_TRUE(codec.decode(raw_frame(0, 0x01, 1, "!"), plain));
    EXPECT_EQ(plain, "body!");
    EXPECT_TRUE(codec.ended());
    EXPECT_TRUE(codec.end_of_stream_error(true).empty());
}

TEST(Http2Codec, WhatItSendsWaitsForTheServersWindows) {
    Http2Codec codec("vmess node 'n'", "/ray");
    std::string plain;
    // A stream window of 10 bytes; the connection's stays at 65535.
    ASSERT_TRUE(codec.decode(raw_frame(4, 0, 0, std::string("\0\x04", 2) + u32(10)), plain));
    std::string out;
    // 25 bytes against a stream window of 10: the digits go out at once and the 15 letters are
    // held.
    codec.encode("0123456789abcdefghijklmno", out);
    auto frames = frames_of(out);
    ASSERT_EQ(frames.size(), 2u); // the settings' acknowledgement, then data
    EXPECT_EQ(frames[1].payload, "0123456789");
    EXPECT_TRUE(codec.holding());
    // Held bytes do not count as waiting output, because nothing can be written until the server
    // opens its window.
    EXPECT_FALSE(codec.output_waiting());
    out.clear();
    codec.finish(out);
    EXPECT_TRUE(out.empty()); // the end waits behind the held bytes
    // An update of 12 with 15 bytes held releases a to l and leaves "mno". The released data is
    // queued by decode() and collected with take_output(), without another encode().
    ASSERT_TRUE(codec.decode(raw_frame(8, 0, 1, u32(12)), plain));
    ASSERT_TRUE(codec.output_waiting());
    codec.take_output(out);
    frames = frames_of(out);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].payload, "abcdefghijkl");
    EXPECT_TRUE(codec.holding());
    out.clear();
    // Now the window exceeds what is held, so the last three bytes leave and the end asked for by
    // finish() can follow, as an empty DATA frame with END_STREAM.
    ASSERT_TRUE(codec.decode(raw_frame(8, 0, 1, u32(100)), plain));
    codec.take_output(out);
    frames = frames_of(out);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].payload, "mno");
    EXPECT_EQ(frames[1].payload, "");
    EXPECT_TRUE(frames[1].flags & http2::flag::end_stream);
    EXPECT_FALSE(codec.holding());
    // A window opened past 2^31-1 is the server's fault.
    EXPECT_FALSE(codec.decode(raw_frame(8, 0, 0, u32(0x7fffffff)), plain));
    // This update was for stream 0, the connection: 65535 less the 25 bytes sent leaves 65510, and
    // adding 2^31-1 to that overflows the limit.
    EXPECT_NE(codec.error().find("beyond 2^31-1"), std::string::npos) << codec.error();
}

TEST(Http2Codec, TheServersRefusalsAreNamed) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* error;
    };
    // A GOAWAY payload is the last stream served, the error code and a debug text. Last stream 0
    // means stream 1 was not served, so even NO_ERROR is a failure here. The newline in the debug
    // text must come out as a question mark, which keeps the error on one line. The byte 0xbf
    // refers to header index 63, but the static table ends at 61 and the dynamic one is still
    // empty.
    const Case cases[] = {
        {"a status other than 200", answer_headers("404", true),
         "the server answered status 404 (is the path or host right?)"},
        {"data before the answer", raw_frame(0, 0, 1, "x"), "data before its answer's headers"},
        {"a reset", answer_headers("200") + raw_frame(3, 0, 1, u32(1)),
         "reset the HTTP/2 stream (PROTOCOL_ERROR)"},
        {"a reset before the answer ended", answer_headers("200") + raw_frame(3, 0, 1, u32(0)),
         "reset the HTTP/2 stream (NO_ERROR)"},
        {"a goaway with an error", raw_frame(7, 0, 0, u32(0) + u32(11) + "slow\ndown"),
         "closed the HTTP/2 connection (GOAWAY ENHANCE_YOUR_CALM: slow?down)"},
        {"a goaway before the stream", raw_frame(7, 0, 0, u32(0) + u32(0)), "(GOAWAY NO_ERROR)"},
        {"data on another stream", answer_headers("200") + raw_frame(0, 0, 3, "x"),
         "data on stream 3"},
        {"a malformed frame", raw_frame(6, 0, 0, "short"), "a PING frame of 5 bytes"},
        {"headers that do not decode", raw_frame(1, 0x04, 1, "\xbf"), "does not decode"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new codec for each case, so that no window, answer or error is left over from the one
        // before.
        Http2Codec codec("trojan node 't'", "/tr");
        std::string plain;
        EXPECT_FALSE(codec.decode(c.bytes, plain));
        // The node and the path must open the message, while the reason may stand anywhere after
        // them.
        EXPECT_EQ(codec.error().rfind("trojan node 't' HTTP/2 stream of path '/tr': ", 0), 0u)
            << codec.error();
        EXPECT_NE(codec.error().find(c.error), std::string::npos) << codec.error();
    }
    // A graceful goaway that still serves the stream, and a reset asking for no
    // more after a complete answer, are no failures.
    Http2Codec codec("trojan node 't'", "/tr");
    std::string plain;
    // Last stream 1 covers this stream, unlike the 0 in the table above. The reset carries the
    // same NO_ERROR as the failing case there, but here the answer has already ended.
    EXPECT_TRUE(codec.decode(raw_frame(7, 0, 0, u32(1) + u32(0)) + answer_headers("200", true) +
                                 raw_frame(3, 0, 1, u32(0)),
                             plain))
        << codec.error();
    EXPECT_TRUE(codec.ended());
    std::string out;
    // Once the stream has ended there is nobody to take more data, so encode() discards it and
    // writes no frame.
    codec.encode("dropped", out);
    EXPECT_TRUE(out.empty());
    // A codec that has decoded nothing has no status to report, so its error says that the server
    // closed without an answer.
    EXPECT_NE(
        Http2Codec("trojan node 't'", "/tr").end_of_stream_error(false).find("without answering"),
        std::string::npos);
}

} // namespace
} // namespace vortan
