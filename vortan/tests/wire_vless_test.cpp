// VLESS's wire forms: the request for each address kind, the answer header
// and length-framed datagrams, whole, short and malformed.
#include "wire/vless.h"
#include "wire/vmess.h"

#include <gtest/gtest.h>

namespace vortan::wire::vless {
namespace {

TEST(VlessWire, RequestsForEachAddressKind) {
    auto uuid = *vmess::parse_uuid("b831381d-6324-4d53-ad4f-8cda48b30811");
    // Explicit lengths are used throughout because the bytes hold NULs, which would end a plain
    // literal early. The head is a zero version byte, the raw UUID and a zero length for the
    // addons.
    const std::string head = std::string(1, '\0') + uuid + std::string(1, '\0');
    struct Case {
        Command command;
        Destination destination;
        std::string tail;
    };
    // The port comes before the address, high byte first: 443 is 0x01bb. Then a type byte picks
    // the form: 1 for four IPv4 bytes, 2 for a length byte and a name (0x0b for the 11 of
    // "example.com"), 3 for sixteen IPv6 bytes.
    const Case cases[] = {
        {Command::Tcp, {"10.1.2.3", 443}, std::string("\x01\x01\xbb\x01\x0a\x01\x02\x03", 8)},
        {Command::Udp, {"example.com", 53}, std::string("\x02\x00\x35\x02\x0b", 5) + "example.com"},
        {Command::Tcp,
         {"::1", 80},
         std::string("\x01\x00\x50\x03", 4) + std::string(15, '\0') + "\x01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destination.text());
        EXPECT_EQ(encode_request(uuid, c.command, c.destination), head + c.tail);
    }
    // A name's length must fit one byte, so 256 characters yield no request instead of a wrapped
    // length.
    EXPECT_FALSE(encode_request(uuid, Command::Tcp, {std::string(256, 'a'), 1}).has_value());
}

TEST(VlessWire, AnswerHeaders) {
    struct Case {
        std::string bytes;
        Status status;
        std::size_t size;
    };
    // The size counts the version byte, the length byte and the addons, so a length of 3 gives 5.
    // Literals are split after \x03 because a following "a" would be read as part of the hex
    // escape. "HTTP" fails on its nonzero first byte.
    const Case cases[] = {
        {std::string("\0\0data", 6), Status::Complete, 2},
        {std::string("\0\x03"
                     "abcrest",
                     7),
         Status::Complete, 5},
        {std::string("\0\x03"
                     "ab",
                     4),
         Status::Incomplete, 0},
        {std::string("\0", 1), Status::Incomplete, 0},
        {"", Status::Incomplete, 0},
        {"HTTP/1.1 400", Status::Malformed, 0},
    };
    for (const auto& c : cases) {
        auto read = read_response(c.bytes);
        EXPECT_EQ(read.status, c.status) << c.bytes.size();
        EXPECT_EQ(read.size, c.size) << c.bytes.size();
    }
}

TEST(VlessWire, DatagramsBehindTheirLength) {
    auto framed = encode_packet("hello");
    ASSERT_TRUE(framed.has_value());
    EXPECT_EQ(*framed, std::string("\0\x05hello", 7));
    // A zero length is a whole datagram, not a sign of missing input.
    auto empty = read_packet(std::string("\0\0", 2));
    EXPECT_EQ(empty.status, Status::Complete);
    EXPECT_EQ(empty.size, 2u);
    // 0xffff is the most the two-byte length can express. The trailing "next" must stay out of the
    // payload, and one more byte must be refused.
    std::string largest(0xffff, 'x');
    // The payload is a view into the buffer, which must outlive it.
    auto buffer = *encode_packet(largest) + "next";
    auto read = read_packet(buffer);
    EXPECT_EQ(read.status, Status::Complete);
    EXPECT_EQ(read.payload, largest);
    EXPECT_FALSE(encode_packet(largest + "x").has_value());
    EXPECT_EQ(read_packet(framed->substr(0, 6)).status, Status::Incomplete);
    EXPECT_EQ(read_packet(std::string(1, '\0')).status, Status::Incomplete);
}

} // namespace
} // namespace vortan::wire::vless
