// The obfs plugin's wire forms: the HTTP request and answer, the ClientHello
// carrying the first bytes in its session ticket, and the reader of the
// server's records, whole and in pieces, short and malformed.
#include "wire/obfs.h"

#include <gtest/gtest.h>

namespace vortan::wire::obfs {
namespace {

// The header is the type, version bytes 3 and 3, then the payload's length with the high byte
// first: 20000 bytes give 0x4e 0x20. Two bytes hold the length, so payloads must stay within
// 65535.
std::string record(std::uint8_t type, std::string_view payload) {
    std::string out{static_cast<char>(type), 3, 3, static_cast<char>(payload.size() >> 8),
                    static_cast<char>(payload.size() & 0xff)};
    out += payload;
    return out;
}

TEST(ObfsWire, HttpRequestCarriesTheFirstBytesAsItsBody) {
    // The body begins with a zero byte, so its length is given explicitly; without the 5 the
    // string would come out empty.
    auto request = encode_http_request("www.bing.com", "a2V5", std::string("\0body", 5));
    EXPECT_EQ(request, std::string("GET / HTTP/1.1\r\nHost: www.bing.com\r\nUser-Agent: "
                                   "curl/7.88.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                   "Sec-WebSocket-Key: a2V5\r\nContent-Length: 5\r\n\r\n") +
                           std::string("\0body", 5));
}

TEST(ObfsWire, HttpAnswers) {
    const std::string switched = "HTTP/1.1 101 Switching Protocols\r\nServer: x\r\n\r\n";
    struct Case {
        std::string bytes;
        Status status;
        std::size_t size;
    };
    // The size stops after the blank line, which leaves "data" for the caller. The last case has
    // 16 KiB without a blank line and is malformed, not incomplete, so a caller never buffers
    // without limit.
    const Case cases[] = {
        {switched + "data", Status::Complete, switched.size()},
        {switched.substr(0, 20), Status::Incomplete, 0},
        {"HTTP/1.1 200 OK\r\n\r\n", Status::Malformed, 0},
        {"garbage\r\n\r\n", Status::Malformed, 0},
        {std::string(16 * 1024, 'H'), Status::Malformed, 0},
    };
    for (const auto& c : cases) {
        auto read = read_http_answer(c.bytes);
        EXPECT_EQ(read.status, c.status) << c.bytes.substr(0, 30);
        EXPECT_EQ(read.size, c.size) << c.bytes.substr(0, 30);
    }
}

TEST(ObfsWire, ClientHelloPutsTheTicketWhereTheServerLooks) {
    Randomness randomness;
    randomness.time = 0x01020304;
    randomness.session_id.fill(0xab);
    auto hello = encode_client_hello("bing.com", "ticket-bytes", randomness);
    ASSERT_GT(hello.size(), 160u);
    EXPECT_EQ(hello.substr(0, 3), "\x16\x03\x01");
    auto record_length =
        static_cast<std::uint8_t>(hello[3]) << 8 | static_cast<std::uint8_t>(hello[4]);
    EXPECT_EQ(record_length + 5u, hello.size());
    EXPECT_EQ(hello[5], '\x01');
    // Offset 11 follows 5 bytes of record header, 4 of handshake header and 2 of version. The time
    // opens the 32-byte random field, which ends just before offset 43.
    EXPECT_EQ(hello.substr(11, 4), "\x01\x02\x03\x04");
    EXPECT_EQ(hello[43], '\x20'); // the session id's length
    EXPECT_EQ(hello.substr(44, 32), std::string(32, '\xab'));
    // 0x38 is 56 bytes of suites, from 78 to 133. Two bytes of compression methods and two of
    // extensions length follow, so the first extension starts at 138.
    EXPECT_EQ(hello.substr(76, 2), std::string("\x00\x38", 2)); // 28 cipher suites
    // Right after the fixed part: the session ticket extension and its bytes.
    EXPECT_EQ(hello.substr(138, 4), std::string("\x00\x23\x00\x0c", 4));
    EXPECT_EQ(hello.substr(142, 12), "ticket-bytes");
    EXPECT_EQ(hello.substr(154, 2), std::string("\x00\x00", 2)); // server name
    EXPECT_NE(hello.find("bing.com"), std::string::npos);
}

TEST(ObfsWire, ApplicationDataRecordsAreAtMostSixteenKibibytes) {
    std::string payload(40000, 'p');
    std::string out;
    encode_application_data(payload, out);
    // 40000 splits into 16384 + 16384 + 7232, so three headers of 5 bytes are added.
    EXPECT_EQ(out.size(), payload.size() + 3 * 5);
    EXPECT_EQ(out.substr(0, 5), std::string("\x17\x03\x03\x40\x00", 5));
    RecordReader reader;
    std::string data;
    ASSERT_TRUE(reader.read(out, data));
    EXPECT_EQ(data, payload);
}

TEST(ObfsWire, ReaderSkipsTheHandshakeAndHandsOutWhatFollowsTheCipherChange) {
    // The first handshake record is dropped, but the same type after the cipher change is handed
    // out as data. The empty record adds nothing, and the 20000-byte one shows that the reader
    // takes records longer than the writer makes.
    const std::string stream = record(0x16, std::string(91, 'h')) + record(0x14, "\x01") +
                               record(0x16, "first") + record(0x17, "second") + record(0x17, "") +
                               record(0x17, std::string(20000, 'x'));
    const std::string expected = "firstsecond" + std::string(20000, 'x');
    for (std::size_t piece : {stream.size(), std::size_t(1), std::size_t(7)}) {
        SCOPED_TRACE(piece);
        RecordReader reader;
        std::string data;
        for (std::size_t at = 0; at < stream.size(); at += piece)
            ASSERT_TRUE(reader.read(std::string_view(stream).substr(at, piece), data));
        EXPECT_EQ(data, expected);
        EXPECT_FALSE(reader.mid_record());
    }
    RecordReader cut;
    std::string data;
    // Eight bytes are the 5-byte header and "abc": payload is handed out as it arrives, before its
    // record is complete.
    ASSERT_TRUE(cut.read(record(0x17, "abcdef").substr(0, 8), data));
    EXPECT_TRUE(cut.mid_record());
    EXPECT_EQ(data, "abc");
    for (const std::string& malformed :
         {record(0x15, "alert"), std::string("\x17\x04\x03\x00\x01x", 6),
          std::string("HTTP/1.1 400")}) {
        RecordReader reader;
        std::string out;
        EXPECT_FALSE(reader.read(malformed, out)) << malformed;
        // Failure is final: even a well-formed record is refused after a malformed one.
        EXPECT_FALSE(reader.read(record(0x17, "ok"), out));
    }
}

} // namespace
} // namespace vortan::wire::obfs
