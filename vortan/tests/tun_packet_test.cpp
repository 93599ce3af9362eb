// The TUN packet reader and writers on whole, damaged and hostile packets.
#include "tun/packet.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace vortan::tun {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A colon in the text picks IPv6. inet_pton writes network byte order, so an IPv4 address fills
// just the first four of `bytes`, which is why ip_packet copies 4 of them for IPv4 and 16 for
// IPv6.
IpAddress address(const char* text) {
    IpAddress out;
    out.v6 = std::string_view(text).find(':') != std::string_view::npos;
    inet_pton(out.v6 ? AF_INET6 : AF_INET, text, out.bytes.data());
    return out;
}

Endpoint endpoint(const char* text, std::uint16_t port) {
    return {address(text), port};
}

// Writes big-endian, as network headers want. It overwrites and does not grow the vector, so `out`
// must already hold at + 2 bytes. Bits of `value` above the low 16 are dropped.
void put16(Bytes& out, std::size_t at, unsigned value) {
    out[at] = static_cast<std::uint8_t>(value >> 8);
    out[at + 1] = static_cast<std::uint8_t>(value);
}

// A checksum the plain way, byte pair by byte pair, to hold the reader's against.
std::uint16_t reference_checksum(const Bytes& data) {
    // Adds big-endian 16-bit words; an odd last byte counts as the high half of a word whose low
    // half is zero. The carries collect in the upper bits until the end.
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < data.size(); i += 2)
        sum += (data[i] << 8) + (i + 1 < data.size() ? data[i + 1] : 0);
    // Folds the carries back in, repeating because a fold can carry again. For 45 00 ff ff the sum
    // is 0x144ff, which folds to 0x4500, and the complement returned is 0xbaff.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// An IP packet around `segment`, with the transport checksum at `checksum_at` filled in.
Bytes ip_packet(const Endpoint& from, const Endpoint& to, std::uint8_t transport, Bytes segment,
                std::size_t checksum_at) {
    // `segment` must arrive with its checksum field zero, since that field is summed along with
    // the rest. tcp_packet and echo_request both leave it so.
    Bytes pseudo(from.address.span().begin(), from.address.span().end());
    pseudo.insert(pseudo.end(), to.address.span().begin(), to.address.span().end());
    // The IPv6 pseudo-header layout, with a 32-bit length and the protocol in the last byte. It
    // serves IPv4 too: the sum does not depend on the order of the 16-bit words, and the
    // additional words are zero.
    pseudo.insert(pseudo.end(), {0, 0, static_cast<std::uint8_t>(segment.size() >> 8),
                                 static_cast<std::uint8_t>(segment.size()), 0, 0, 0, transport});
    // ICMP over IPv4 sums its message alone, while TCP, UDP and ICMPv6 also cover the addresses,
    // the length and the protocol.
    if (transport == protocol::icmp)
        pseudo.clear();
    pseudo.insert(pseudo.end(), segment.begin(), segment.end());
    put16(segment, checksum_at, reference_checksum(pseudo));

    Bytes out;
    if (!from.address.v6) {
        out.assign(20, 0);
        // Version 4 and a header of 5 words of 4 bytes. The total length written next includes
        // these 20 bytes, unlike the IPv6 payload length in the other branch.
        out[0] = 0x45;
        put16(out, 2, 20 + segment.size());
        out[8] = 64;
        out[9] = transport;
        std::copy_n(from.address.bytes.begin(), 4, &out[12]);
        std::copy_n(to.address.bytes.begin(), 4, &out[16]);
        // Has to come last: the header checksum covers the fields set above and needs its own two
        // bytes still zero while summing. IPv6 has no header checksum, so the other branch has no
        // such step.
        put16(out, 10, reference_checksum(out));
    } else {
        out.assign(40, 0);
        out[0] = 0x60;
        put16(out, 4, segment.size());
        out[6] = transport;
        out[7] = 64;
        std::copy_n(from.address.bytes.begin(), 16, &out[8]);
        std::copy_n(to.address.bytes.begin(), 16, &out[24]);
    }
    out.insert(out.end(), segment.begin(), segment.end());
    return out;
}

// `options` is a number of bytes and must be a multiple of 4, because the TCP header length is
// stored in 4-byte words. ip_packet fills in the checksum at offset 16, which stays zero until
// then.
Bytes tcp_packet(const Endpoint& from, const Endpoint& to, std::uint8_t flags, std::uint32_t seq,
                 std::uint32_t ack, Bytes payload = {}, std::size_t options = 0) {
    Bytes segment(20 + options, 0);
    put16(segment, 0, from.port);
    put16(segment, 2, to.port);
    put16(segment, 4, seq >> 16);
    put16(segment, 6, seq & 0xffff);
    put16(segment, 8, ack >> 16);
    put16(segment, 10, ack & 0xffff);
    // The header length sits in the upper four bits. With 12 option bytes, 32 / 4 = 8, and the
    // byte becomes 0x80.
    segment[12] = static_cast<std::uint8_t>((20 + options) / 4 << 4);
    segment[13] = flags;
    put16(segment, 14, 65535);
    for (std::size_t i = 20; i < segment.size(); ++i)
        segment[i] = 1; // no-operation options
    segment.insert(segment.end(), payload.begin(), payload.end());
    return ip_packet(from, to, protocol::tcp, segment, 16);
}

// The ports of `from` and `to` are ignored, as ICMP has none. The message is the type, code 0, a
// zero checksum at offset 2, identifier 0x1234, sequence number 1 and two data bytes.
Bytes echo_request(const Endpoint& from, const Endpoint& to) {
    bool v6 = from.address.v6;
    Bytes message = {static_cast<std::uint8_t>(v6 ? 128 : 8), 0, 0, 0, 0x12, 0x34, 0, 1, 'p', 'i'};
    return ip_packet(from, to, v6 ? protocol::icmpv6 : protocol::icmp, message, 2);
}

// Five bytes, an odd number, so that TCP and UDP segments carrying it end in half a checksum word.
const Bytes payload = {'q', 'u', 'e', 'r', 'y'};

TEST(TunPacket, ReadsWholePacketsOfEveryKind) {
    auto a4 = endpoint("198.18.0.1", 40000), b4 = endpoint("10.201.0.1", 80);
    auto a6 = endpoint("fdfe:dcba:9876::1", 40001), b6 = endpoint("fd00:201::1", 53);
    struct Case {
        const char* name;
        Bytes bytes;
        std::uint8_t transport;
        Endpoint from, to;
        std::size_t payload_size;
    };
    // Echo messages are expected to show their identifier, 0x1234, as the source port and 0 as the
    // destination port, so they fit the same endpoint pair as TCP and UDP.
    const Case cases[] = {
        {"udp4", build_udp(a4, b4, payload), protocol::udp, a4, b4, 5},
        {"udp6", build_udp(a6, b6, payload), protocol::udp, a6, b6, 5},
        {"tcp4 with options", tcp_packet(a4, b4, tcp_flag::syn, 7, 0, {}, 12), protocol::tcp, a4,
         b4, 0},
        {"tcp6 with data", tcp_packet(a6, b6, tcp_flag::ack, 7, 9, payload), protocol::tcp, a6, b6,
         5},
        {"icmp echo",
         echo_request(a4, b4),
         protocol::icmp,
         {a4.address, 0x1234},
         {b4.address, 0},
         2},
        {"icmpv6 echo",
         echo_request(a6, b6),
         protocol::icmpv6,
         {a6.address, 0x1234},
         {b6.address, 0},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto packet = parse_packet(c.bytes);
        ASSERT_EQ(packet.status, PacketStatus::Ok);
        EXPECT_EQ(packet.protocol, c.transport);
        EXPECT_EQ(packet.source_endpoint(), c.from);
        EXPECT_EQ(packet.destination_endpoint(), c.to);
        EXPECT_EQ(packet.size, c.bytes.size());
        // payload_offset counts from the first IP byte. In "tcp4 with options" it is 20 + 32 = 52,
        // equal to the size, which leaves 0; in "udp4" it is 28 of 33, which leaves 5.
        EXPECT_EQ(packet.size - packet.payload_offset, c.payload_size);
        EXPECT_TRUE(checksums_valid(packet, c.bytes));
        // Padding behind the packet is not part of it.
        Bytes padded = c.bytes;
        // The size must come from the IP length field and not from the buffer, and the checksum
        // must stop there, or the 0xee bytes would spoil it.
        padded.insert(padded.end(), 6, 0xee);
        auto again = parse_packet(padded);
        EXPECT_EQ(again.status, PacketStatus::Ok);
        EXPECT_EQ(again.size, c.bytes.size());
        EXPECT_TRUE(checksums_valid(again, padded));
        // Every shorter prefix is cut off, never read as whole.
        for (std::size_t n = 0; n < c.bytes.size(); ++n)
            EXPECT_EQ(parse_packet(std::span(c.bytes).first(n)).status, PacketStatus::Truncated)
                << n;
    }
    EXPECT_EQ(parse_packet(echo_request(a4, b4)).icmp_type, 8);
    EXPECT_EQ(parse_packet(tcp_packet(a4, b4, tcp_flag::syn | tcp_flag::ack, 1, 2)).tcp_flags,
              tcp_flag::syn | tcp_flag::ack);
}

TEST(TunPacket, DamagedAndForeignPacketsAreNamedNotRead) {
    auto a4 = endpoint("198.18.0.1", 40000), b4 = endpoint("10.201.0.1", 80);
    auto a6 = endpoint("fdfe:dcba:9876::1", 40001), b6 = endpoint("fd00:201::1", 53);
    auto udp4 = build_udp(a4, b4, payload);
    auto udp6 = build_udp(a6, b6, payload);
    // Takes a copy, so the base packets stay whole for the next case. Checksums are not
    // recomputed, so the expected statuses have to follow from the header fields alone.
    auto change = [](Bytes bytes, std::size_t at, std::uint8_t value) {
        bytes.at(at) = value;
        return bytes;
    };
    // Puts an 8-byte hop-by-hop extension between the IPv6 header and UDP. Its length byte is 0
    // because the first 8 bytes are not counted. Next header 0 in the IPv6 header announces it,
    // and `inner` names what follows it.
    auto with_hop_by_hop = [&](std::uint8_t inner) {
        Bytes bytes = udp6;
        Bytes extension = {inner, 0, 1, 4, 0, 0, 0, 0}; // next header, length, PadN
        bytes.insert(bytes.begin() + 40, extension.begin(), extension.end());
        bytes[6] = 0;
        // The IPv6 payload length includes extensions: 8 + 13 bytes of UDP = 21.
        put16(bytes, 4, bytes.size() - 40);
        return bytes;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        PacketStatus status;
    };
    // A length below its minimum is BadHeader, one past the bytes present is Truncated. Byte 0 as
    // 0x4f claims 15 words, 60 bytes, of a 33-byte packet; 0x10 in byte 7 is a fragment offset of
    // 16 units of 8 bytes; extension length 9 means (9 + 1) * 8 = 80 bytes. In IPv4 the UDP length
    // is at 24 and the TCP header length at 32.
    const Case cases[] = {
        {"empty", {}, PacketStatus::Truncated},
        {"version 5", change(udp4, 0, 0x55), PacketStatus::BadHeader},
        {"header of 16 bytes", change(udp4, 0, 0x44), PacketStatus::BadHeader},
        {"header longer than the packet", change(udp4, 0, 0x4f), PacketStatus::Truncated},
        {"total shorter than the header", change(change(udp4, 2, 0), 3, 12),
         PacketStatus::BadHeader},
        {"total beyond the bytes", change(udp4, 3, 200), PacketStatus::Truncated},
        {"more fragments", change(udp4, 6, 0x20), PacketStatus::Fragment},
        {"a later fragment", change(udp4, 7, 0x10), PacketStatus::Fragment},
        {"gre", change(udp4, 9, 47), PacketStatus::UnknownProtocol},
        {"icmpv6 in ipv4", change(udp4, 9, protocol::icmpv6), PacketStatus::UnknownProtocol},
        {"icmp in ipv6", change(udp6, 6, protocol::icmp), PacketStatus::UnknownProtocol},
        {"no next header", change(udp6, 6, 59), PacketStatus::UnknownProtocol},
        {"ipv6 fragment header", change(udp6, 6, 44), PacketStatus::Fragment},
        {"ipv6 payload beyond the bytes", change(udp6, 5, 200), PacketStatus::Truncated},
        {"udp length 7", change(udp4, 25, 7), PacketStatus::BadHeader},
        {"udp length beyond the packet", change(udp4, 25, 200), PacketStatus::Truncated},
        {"tcp offset of 16 bytes", change(tcp_packet(a4, b4, 0, 0, 0), 32, 0x40),
         PacketStatus::BadHeader},
        {"tcp offset beyond the packet", change(tcp_packet(a4, b4, 0, 0, 0), 32, 0xf0),
         PacketStatus::Truncated},
        {"extension beyond the packet", change(with_hop_by_hop(protocol::udp), 41, 9),
         PacketStatus::Truncated},
        {"fragment behind an extension", with_hop_by_hop(44), PacketStatus::Fragment},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto packet = parse_packet(c.bytes);
        EXPECT_EQ(packet.status, c.status);
        // A packet that was not read as Ok must fail here too, the empty one included, so that a
        // caller asking just about checksums does not take it for a good one.
        EXPECT_FALSE(checksums_valid(packet, c.bytes));
    }
    auto behind = parse_packet(with_hop_by_hop(protocol::udp));
    ASSERT_EQ(behind.status, PacketStatus::Ok);
    // Extensions count as part of the IP header, 40 + 8 = 48, so the ports are looked for behind
    // them.
    EXPECT_EQ(behind.ip_header_size, 48u);
    EXPECT_EQ(behind.destination_port, 53);
}

TEST(TunPacket, ChecksumsCatchAnyChangedByte) {
    auto a4 = endpoint("198.18.0.1", 40000), b4 = endpoint("10.201.0.1", 80);
    auto a6 = endpoint("fdfe:dcba:9876::1", 40001), b6 = endpoint("fd00:201::1", 53);
    const Bytes packets[] = {build_udp(a4, b4, payload),
                             build_udp(a6, b6, payload),
                             tcp_packet(a4, b4, tcp_flag::ack, 1, 2, payload),
                             tcp_packet(a6, b6, tcp_flag::ack, 1, 2, payload),
                             echo_request(a4, b4),
                             echo_request(a6, b6)};
    for (const auto& bytes : packets) {
        auto packet = parse_packet(bytes);
        ASSERT_EQ(packet.status, PacketStatus::Ok);
        // Bytes the checksums cover: an address, the first and the last of the payload.
        std::size_t address_at = packet.source.v6 ? 8 : 12;
        // An IPv6 header has no checksum, so a damaged address shows there only through the
        // pseudo-header. For ICMP over IPv4 it is the other way round, and only the IP header
        // checksum covers the address.
        for (std::size_t at : {address_at, packet.payload_offset, bytes.size() - 1}) {
            Bytes damaged = bytes;
            // One flipped low bit moves the sum by 1 or by 256, which folding cannot hide. None of
            // the chosen bytes is a length or protocol field, so the packet keeps its structure
            // and the checksum has to refuse it.
            damaged[at] ^= 0x01;
            EXPECT_FALSE(checksums_valid(parse_packet(damaged), damaged)) << at;
        }
    }
    // UDP over IPv4 may go without a checksum.
    Bytes unchecked = build_udp(a4, b4, payload);
    // 20 bytes of IP header and 6 into the UDP header is where the checksum sits; zero there means
    // that none was sent.
    put16(unchecked, 26, 0);
    EXPECT_TRUE(checksums_valid(parse_packet(unchecked), unchecked));
}

TEST(TunPacket, RewritingEndpointsKeepsChecksumsRight) {
    struct Case {
        const char* name;
        Bytes bytes;
        Endpoint from, to;
    };
    auto a4 = endpoint("198.18.0.1", 40000), b4 = endpoint("10.201.0.1", 80);
    auto a6 = endpoint("fdfe:dcba:9876::1", 40001), b6 = endpoint("fd00:201::1", 443);
    const Case cases[] = {
        {"tcp4", tcp_packet(a4, b4, tcp_flag::syn, 1, 0, {}, 4), endpoint("198.18.0.2", 10001),
         endpoint("198.18.0.1", 33333)},
        {"tcp6", tcp_packet(a6, b6, tcp_flag::ack, 1, 2, payload),
         endpoint("fdfe:dcba:9876::2", 10002), endpoint("fdfe:dcba:9876::1", 33333)},
        {"udp4", build_udp(a4, b4, payload), endpoint("8.8.8.8", 53), endpoint("1.2.3.4", 9)},
        {"udp6", build_udp(a6, b6, Bytes(1001, 0xab)), endpoint("::1", 65535),
         endpoint("fd00::ffff", 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = c.bytes;
        // Works in place. Addresses enter the IPv4 header checksum and the TCP or UDP one, ports
        // just the latter, so a rewrite must bring both up to date.
        rewrite_endpoints(parse_packet(bytes), bytes, c.from, c.to);
        auto packet = parse_packet(bytes);
        ASSERT_EQ(packet.status, PacketStatus::Ok);
        EXPECT_EQ(packet.source_endpoint(), c.from);
        EXPECT_EQ(packet.destination_endpoint(), c.to);
        EXPECT_TRUE(checksums_valid(packet, bytes));
        // c.bytes still holds the packet from before the rewrite, so this shows that the payload
        // was left alone.
        EXPECT_TRUE(std::equal(bytes.begin() + packet.payload_offset, bytes.end(),
                               c.bytes.begin() + parse_packet(c.bytes).payload_offset));
    }
    Bytes unchecked = build_udp(a4, b4, payload);
    put16(unchecked, 26, 0);
    rewrite_endpoints(parse_packet(unchecked), unchecked, b4, a4);
    // Zero must stay zero. Adjusting it like a real sum would turn "no checksum" into a wrong one,
    // and the packet would then be dropped by its receiver.
    EXPECT_EQ(unchecked[26] | unchecked[27], 0);
    EXPECT_TRUE(checksums_valid(parse_packet(unchecked), unchecked));
}

TEST(TunPacket, ResetsAndEchoRepliesAnswerTheirPeer) {
    auto a4 = endpoint("198.18.0.1", 40000), b4 = endpoint("10.201.0.1", 80);
    auto a6 = endpoint("fdfe:dcba:9876::1", 40001), b6 = endpoint("fd00:201::1", 443);
    for (const auto& [from, to] : {std::pair{a4, b4}, std::pair{a6, b6}}) {
        auto syn = tcp_packet(from, to, tcp_flag::syn, 1000, 0);
        auto reset = build_tcp_reset(parse_packet(syn), syn);
        auto answer = parse_packet(reset);
        ASSERT_EQ(answer.status, PacketStatus::Ok);
        EXPECT_TRUE(checksums_valid(answer, reset));
        EXPECT_EQ(answer.source_endpoint(), to);
        EXPECT_EQ(answer.destination_endpoint(), from);
        EXPECT_EQ(answer.tcp_flags, tcp_flag::rst | tcp_flag::ack);
        const std::size_t l4 = answer.ip_header_size;
        // Bytes 8 to 11 of the TCP header are the acknowledgement number. A SYN takes up one
        // sequence number, so sequence 1000 is answered with 1001, which is 3 * 256 + 233.
        EXPECT_EQ(Bytes(reset.begin() + l4 + 8, reset.begin() + l4 + 12), (Bytes{0, 0, 3, 233}));

        auto data = tcp_packet(from, to, tcp_flag::ack, 5, 77777, payload);
        auto reset_data = build_tcp_reset(parse_packet(data), data);
        auto answer_data = parse_packet(reset_data);
        EXPECT_EQ(answer_data.tcp_flags, tcp_flag::rst);
        // A segment with ACK set is reset by a bare RST whose sequence number, bytes 4 to 7, is
        // the one its sender acknowledged: 77777 is 0x12fd1. `l4` still fits, since both resets
        // have the same address family.
        EXPECT_EQ(Bytes(reset_data.begin() + l4 + 4, reset_data.begin() + l4 + 8),
                  (Bytes{0, 1, 0x2f, 0xd1}));
        EXPECT_TRUE(checksums_valid(answer_data, reset_data));

        auto request = echo_request(from, to);
        auto reply = build_echo_reply(parse_packet(request), request);
        auto echoed = parse_packet(reply);
        ASSERT_EQ(echoed.status, PacketStatus::Ok);
        EXPECT_TRUE(checksums_valid(echoed, reply));
        EXPECT_EQ(echoed.icmp_type, from.address.v6 ? 129 : 0);
        EXPECT_EQ(echoed.source, to.address);
        EXPECT_EQ(echoed.destination, from.address);
        EXPECT_EQ(reply.back(), 'i');
        // Replies are not answered again, nor is anything but a request.
        EXPECT_TRUE(build_echo_reply(echoed, reply).empty());
        // An empty result means there is nothing to send. Answering replies as well could keep two
        // hosts echoing at each other.
        EXPECT_TRUE(build_echo_reply(parse_packet(syn), syn).empty());
    }
}

} // namespace
} // namespace vortan::tun
