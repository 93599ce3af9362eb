/*
 * Parses raw IPv4 and IPv6 packets into a Packet of fields and offsets, then uses those offsets to
 * verify, rewrite or answer the same bytes. The offsets are only bounds-checked while parsing, so
 * later calls need the very bytes that were parsed, and the rewriting and reset code expects an Ok
 * packet without checking. Checksum work shares one word summer and one fold. Packets built here
 * start from write_ip_header, which leaves the vector ending where the transport begins; the
 * transport part is appended and its checksum is stored last, once the fields it covers are in
 * place.
 */
#include "tun/packet.h"

#include "wire/destination.h"

#include <algorithm>

namespace vortan::tun {

namespace {

// Reads network order on any host: bytes 0x01 0xbb give 443. Going byte by byte also means `at`
// needs no alignment.
std::uint16_t load16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] << 8 | at[1]);
}

std::uint32_t load32(const std::uint8_t* at) {
    return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 |
           at[3];
}

void store16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

void store32(std::uint8_t* at, std::uint32_t value) {
    store16(at, static_cast<std::uint16_t>(value >> 16));
    store16(at + 2, static_cast<std::uint16_t>(value));
}

// Adds big-endian 16-bit words onto `sum`, so several spans can be chained into one checksum. An
// odd last byte counts as the high half of a word (0x12 adds 0x1200), so only the last span of a
// chain may have an odd length. The result can still be wider than 16 bits; fold finishes it.
std::uint32_t sum_words(std::span<const std::uint8_t> bytes, std::uint32_t sum = 0) {
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2)
        sum += load16(bytes.data() + i);
    if (i < bytes.size())
        sum += std::uint32_t{bytes[i]} << 8;
    // Folding as we go keeps the sum from overflowing on any packet size.
    return (sum & 0xffff) + (sum >> 16);
}

std::uint16_t fold(std::uint32_t sum) {
    // One round can leave a fresh carry: 0x1ffff becomes 0x10000, and only the second round gives
    // 1.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(sum);
}

std::size_t source_offset(bool v6) {
    return v6 ? 8 : 12;
}
std::size_t destination_offset(bool v6) {
    return v6 ? 24 : 16;
}

// The pseudo-header's part of a transport checksum (RFC 768, RFC 8200 8.1).
std::uint32_t pseudo_header_sum(const IpAddress& source, const IpAddress& destination,
                                std::uint8_t protocol, std::size_t length) {
    std::uint32_t sum = sum_words(source.span());
    sum = sum_words(destination.span(), sum);
    sum += protocol;
    // The length goes in as two 16-bit halves, because the sum is one of 16-bit words.
    sum += static_cast<std::uint32_t>(length >> 16);
    sum += static_cast<std::uint32_t>(length & 0xffff);
    return sum;
}

// Where the transport's checksum sits, or 0 for none we keep.
std::size_t checksum_offset(std::uint8_t transport) {
    switch (transport) {
    case protocol::tcp:
        return 16;
    case protocol::udp:
        return 6;
    case protocol::icmp:
    case protocol::icmpv6:
        return 2;
    }
    return 0;
}

// ICMP over IPv4 sums its message alone; the other three also cover the addresses, the protocol
// number and the length, so a new address changes their checksum.
bool uses_pseudo_header(std::uint8_t transport) {
    return transport != protocol::icmp;
}

// The transport checksum computed afresh over `segment`, with the checksum field as zero.
std::uint16_t transport_checksum(const IpAddress& source, const IpAddress& destination,
                                 std::uint8_t transport, std::span<const std::uint8_t> segment) {
    std::uint32_t sum = uses_pseudo_header(transport)
                            ? pseudo_header_sum(source, destination, transport, segment.size())
                            : 0;
    // The two checksum bytes are stepped over rather than cleared, so the segment may be read-only
    // and may still hold an old checksum. The field sits at an even offset (2, 6 or 16), which
    // keeps the second span on word boundaries. The segment must reach past the field.
    auto at = checksum_offset(transport);
    sum = sum_words(segment.first(at), sum);
    sum = sum_words(segment.subspan(at + 2), sum);
    return static_cast<std::uint16_t>(~fold(sum));
}

// RFC 1624: replace `old_words` by `new_words` under a checksum without summing the rest.
void adjust_checksum(std::uint8_t* checksum, std::span<const std::uint8_t> old_words,
                     std::span<const std::uint8_t> new_words) {
    // Undoing the complement brings back the sum; adding the complement of an old word takes that
    // word out. Changing 0x0050 to 0x0051 under checksum 0x1234: 0xedcb + 0xffaf + 0x0051 =
    // 0x1edcb, which folds to 0xedcc and is stored as 0x1233. Both spans need an even length.
    std::uint32_t sum = static_cast<std::uint16_t>(~load16(checksum));
    for (std::size_t i = 0; i + 1 < old_words.size(); i += 2)
        sum += static_cast<std::uint16_t>(~load16(old_words.data() + i));
    sum = sum_words(new_words, sum);
    store16(checksum, static_cast<std::uint16_t>(~fold(sum)));
}

void write_ip_header(std::vector<std::uint8_t>& out, const IpAddress& from, const IpAddress& to,
                     std::uint8_t transport, std::size_t transport_size) {
    // assign throws away what `out` held, so the header starts at index 0 and callers can take
    // out.size() as the transport's offset.
    if (!from.v6) {
        out.assign(20, 0);
        // Version 4 and a header of 5 four-byte words, which is 20 bytes without options.
        out[0] = 0x45;
        store16(&out[2], static_cast<std::uint16_t>(20 + transport_size));
        out[6] = 0x40; // don't fragment
        out[8] = 64;
        out[9] = transport;
        std::copy_n(from.bytes.begin(), 4, &out[12]);
        std::copy_n(to.bytes.begin(), 4, &out[16]);
        // Must come last: it sums the finished header while the checksum field itself is still
        // zero.
        store16(&out[10], internet_checksum(out));
    } else {
        out.assign(40, 0);
        out[0] = 0x60;
        // IPv6 counts only what follows its 40-byte header, where IPv4 counts the header too. It
        // has no header checksum to fill in.
        store16(&out[4], static_cast<std::uint16_t>(transport_size));
        out[6] = transport;
        out[7] = 64;
        std::copy_n(from.bytes.begin(), 16, &out[8]);
        std::copy_n(to.bytes.begin(), 16, &out[24]);
    }
}

// Fields read before the failure stay filled in, so a fragment, for one, still carries its
// addresses.
Packet with_status(Packet packet, PacketStatus status) {
    packet.status = status;
    return packet;
}

Packet parse_transport(Packet packet, std::span<const std::uint8_t> bytes) {
    // The segment stops at the packet's own length, so padding behind it cannot satisfy a size
    // check below. Both callers have made sure that the IP header fits within that length, or the
    // subtraction would wrap.
    const auto segment = bytes.subspan(packet.ip_header_size, packet.size - packet.ip_header_size);
    const std::uint8_t* l4 = segment.data();
    switch (packet.protocol) {
    case protocol::tcp: {
        if (segment.size() < 20)
            return with_status(packet, PacketStatus::Truncated);
        // The upper four bits count four-byte words: 0x50 gives 20 bytes, and 0xf0 gives the
        // largest header, 60.
        std::size_t header = (l4[12] >> 4) * 4u;
        if (header < 20)
            return with_status(packet, PacketStatus::BadHeader);
        if (header > segment.size())
            return with_status(packet, PacketStatus::Truncated);
        packet.source_port = load16(l4);
        packet.destination_port = load16(l4 + 2);
        packet.tcp_flags = l4[13];
        packet.payload_offset = packet.ip_header_size + header;
        break;
    }
    case protocol::udp: {
        if (segment.size() < 8)
            return with_status(packet, PacketStatus::Truncated);
        std::size_t length = load16(l4 + 4);
        // The UDP length includes its own 8-byte header, so a smaller value would put the end of
        // the payload before its start.
        if (length < 8)
            return with_status(packet, PacketStatus::BadHeader);
        if (length > segment.size())
            return with_status(packet, PacketStatus::Truncated);
        packet.source_port = load16(l4);
        packet.destination_port = load16(l4 + 2);
        packet.payload_offset = packet.ip_header_size + 8;
        // The datagram ends where UDP says; bytes behind it are not its payload.
        packet.size = packet.ip_header_size + length;
        break;
    }
    case protocol::icmp:
    case protocol::icmpv6: {
        // The two sides are equal exactly in the mismatched cases, ICMP inside IPv6 and ICMPv6
        // inside IPv4, and both are refused.
        if ((packet.protocol == protocol::icmp) == packet.source.v6)
            return with_status(packet, PacketStatus::UnknownProtocol);
        if (segment.size() < 8)
            return with_status(packet, PacketStatus::Truncated);
        packet.icmp_type = l4[0];
        packet.icmp_code = l4[1];
        packet.source_port = load16(l4 + 4);
        packet.payload_offset = packet.ip_header_size + 8;
        break;
    }
    default:
        return with_status(packet, PacketStatus::UnknownProtocol);
    }
    packet.status = PacketStatus::Ok;
    return packet;
}

Packet parse_ipv4(std::span<const std::uint8_t> bytes) {
    Packet packet;
    if (bytes.size() < 20)
        return with_status(packet, PacketStatus::Truncated);
    std::size_t header = (bytes[0] & 0x0f) * 4u;
    std::size_t total = load16(&bytes[2]);
    if (header < 20)
        return with_status(packet, PacketStatus::BadHeader);
    // The buffer must hold the whole header, and `total` must lie between the header's size and
    // the buffer's. Later code subtracts these sizes from each other and relies on that order.
    if (header > bytes.size())
        return with_status(packet, PacketStatus::Truncated);
    if (total < header)
        return with_status(packet, PacketStatus::BadHeader);
    if (total > bytes.size())
        return with_status(packet, PacketStatus::Truncated);
    std::copy_n(&bytes[12], 4, packet.source.bytes.begin());
    std::copy_n(&bytes[16], 4, packet.destination.bytes.begin());
    packet.protocol = bytes[9];
    packet.hop_limit = bytes[8];
    packet.ip_header_size = header;
    packet.size = total;
    std::uint16_t fragment = load16(&bytes[6]);
    // 0x2000 marks more fragments and 0x1fff is the offset, so the first piece is caught as well
    // as the later ones. The don't-fragment bit, 0x4000, is left out of the mask and such a packet
    // passes.
    if (fragment & 0x3fff) // more fragments, or an offset
        return with_status(packet, PacketStatus::Fragment);
    return parse_transport(packet, bytes);
}

Packet parse_ipv6(std::span<const std::uint8_t> bytes) {
    Packet packet;
    if (bytes.size() < 40)
        return with_status(packet, PacketStatus::Truncated);
    std::size_t total = 40 + std::size_t{load16(&bytes[4])};
    if (total > bytes.size())
        return with_status(packet, PacketStatus::Truncated);
    packet.source.v6 = packet.destination.v6 = true;
    std::copy_n(&bytes[8], 16, packet.source.bytes.begin());
    std::copy_n(&bytes[24], 16, packet.destination.bytes.begin());
    packet.hop_limit = bytes[7];
    packet.size = total;
    std::uint8_t next = bytes[6];
    std::size_t offset = 40;
    // Hop-by-hop, routing and destination options are stepped over; a
    // fragment header ends the reading.
    for (int skipped = 0; next == 0 || next == 43 || next == 60 || next == 44; ++skipped) {
        if (next == 44) {
            packet.ip_header_size = offset;
            packet.protocol = next;
            return with_status(packet, PacketStatus::Fragment);
        }
        // Eight headers may be stepped over; a ninth ends the walk, which bounds the work a long
        // chain can cause.
        if (skipped == 8)
            return with_status(packet, PacketStatus::BadHeader);
        // Each of these headers is at least 8 bytes long, so this check also covers the two bytes
        // read next.
        if (offset + 8 > total)
            return with_status(packet, PacketStatus::Truncated);
        next = bytes[offset];
        // The length byte counts 8-byte units beyond the first: 0 moves on by 8 bytes, 2 by 24.
        // The new offset may equal `total`, leaving an empty segment that parse_transport then
        // judges.
        offset += 8 + std::size_t{bytes[offset + 1]} * 8;
        if (offset > total)
            return with_status(packet, PacketStatus::Truncated);
    }
    packet.protocol = next;
    packet.ip_header_size = offset;
    return parse_transport(packet, bytes);
}

} // namespace

// 0x0a000001 is stored as the bytes 10, 0, 0, 1. The twelve bytes behind them stay zero, which
// matters because the defaulted comparisons look at all sixteen.
IpAddress IpAddress::v4(std::uint32_t host_order) {
    IpAddress address;
    store32(address.bytes.data(), host_order);
    return address;
}

std::uint32_t IpAddress::v4_value() const {
    return load32(bytes.data());
}

std::string IpAddress::text() const {
    return address_text({reinterpret_cast<const char*>(bytes.data()), v6 ? 16u : 4u});
}

Packet parse_packet(std::span<const std::uint8_t> bytes) {
    if (bytes.empty())
        return with_status(Packet{}, PacketStatus::Truncated);
    switch (bytes[0] >> 4) {
    case 4:
        return parse_ipv4(bytes);
    case 6:
        return parse_ipv6(bytes);
    }
    return with_status(Packet{}, PacketStatus::BadHeader);
}

// With the checksum field zeroed this gives the value to store; with a right checksum in place it
// gives 0, which is how checksums_valid tests an IPv4 header.
std::uint16_t internet_checksum(std::span<const std::uint8_t> bytes, std::uint32_t sum) {
    return static_cast<std::uint16_t>(~fold(sum_words(bytes, sum)));
}

bool checksums_valid(const Packet& packet, std::span<const std::uint8_t> bytes) {
    if (packet.status != PacketStatus::Ok)
        return false;
    if (!packet.source.v6 && internet_checksum(bytes.first(packet.ip_header_size)) != 0)
        return false;
    auto segment = bytes.subspan(packet.ip_header_size, packet.size - packet.ip_header_size);
    auto sent = load16(segment.data() + checksum_offset(packet.protocol));
    // Only IPv4 has this exemption; a zero over IPv6 goes on to the comparison below.
    if (packet.protocol == protocol::udp && !packet.source.v6 && sent == 0)
        return true;
    auto expected = transport_checksum(packet.source, packet.destination, packet.protocol, segment);
    // A sum of zero goes on the wire as 0xffff; both mean the same.
    return sent == expected || (fold(sent) == 0xffff && expected == 0) ||
           (sent == 0 && expected == 0xffff);
}

// Works from the fields that change, so its cost doesn't grow with the payload. The old values
// come from `packet`, which is not updated: a second call with the same Packet would take out
// values no longer in the bytes. A checksum that was wrong before stays wrong.
void rewrite_endpoints(const Packet& packet, std::span<std::uint8_t> bytes, const Endpoint& source,
                       const Endpoint& destination) {
    const bool v6 = packet.source.v6;
    const std::size_t address_size = v6 ? 16 : 4;
    std::uint8_t* l4 = bytes.data() + packet.ip_header_size;

    // Room for two IPv6 addresses and two ports, 2 * 16 + 4 bytes; IPv4 uses the first 12.
    std::array<std::uint8_t, 36> old_fields{}, new_fields{};
    auto gather = [&](std::array<std::uint8_t, 36>& out, const IpAddress& from, const IpAddress& to,
                      std::uint16_t from_port, std::uint16_t to_port) {
        std::copy_n(from.bytes.begin(), address_size, out.begin());
        std::copy_n(to.bytes.begin(), address_size, out.begin() + address_size);
        store16(&out[2 * address_size], from_port);
        store16(&out[2 * address_size + 2], to_port);
    };
    gather(old_fields, packet.source, packet.destination, packet.source_port,
           packet.destination_port);
    gather(new_fields, source.address, destination.address, source.port, destination.port);
    const std::size_t fields_size = 2 * address_size + 4;
    const std::span<const std::uint8_t> old_span(old_fields.data(), fields_size);
    const std::span<const std::uint8_t> new_span(new_fields.data(), fields_size);

    std::uint8_t* checksum = l4 + checksum_offset(packet.protocol);
    // Adjusting an absent checksum would turn the zero into a value that claims to be real and
    // fails at the receiver.
    bool udp_unchecked = packet.protocol == protocol::udp && !v6 && load16(checksum) == 0;
    if (!udp_unchecked) {
        adjust_checksum(checksum, old_span, new_span);
        // A computed zero has to be stored as 0xffff, or it would read as no checksum at all.
        if (packet.protocol == protocol::udp && load16(checksum) == 0)
            store16(checksum, 0xffff);
    }
    // The IPv4 header checksum covers the addresses but not the ports, so only the first 8
    // gathered bytes count here.
    if (!v6)
        adjust_checksum(&bytes[10], old_span.first(8), new_span.first(8));
    std::copy_n(source.address.bytes.begin(), address_size, &bytes[source_offset(v6)]);
    std::copy_n(destination.address.bytes.begin(), address_size, &bytes[destination_offset(v6)]);
    // TCP and UDP both begin with source and destination port, so one pair of stores serves
    // either.
    store16(l4, source.port);
    store16(l4 + 2, destination.port);
}

std::vector<std::uint8_t> build_udp(const Endpoint& from, const Endpoint& to,
                                    std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> out;
    const std::size_t udp_size = 8 + payload.size();
    write_ip_header(out, from.address, to.address, protocol::udp, udp_size);
    const std::size_t l4 = out.size();
    out.resize(l4 + udp_size);
    // A 10-byte payload makes udp_size 18 and an IPv4 total of 38. The ports, length and payload
    // must be in place before the checksum below is taken.
    store16(&out[l4], from.port);
    store16(&out[l4 + 2], to.port);
    store16(&out[l4 + 4], static_cast<std::uint16_t>(udp_size));
    std::copy(payload.begin(), payload.end(), out.begin() + static_cast<std::ptrdiff_t>(l4 + 8));
    auto sum = transport_checksum(from.address, to.address, protocol::udp,
                                  std::span<const std::uint8_t>(out).subspan(l4));
    store16(&out[l4 + 6], sum == 0 ? 0xffff : sum);
    return out;
}

std::vector<std::uint8_t> build_tcp_reset(const Packet& packet,
                                          std::span<const std::uint8_t> bytes) {
    const std::uint8_t* l4 = bytes.data() + packet.ip_header_size;
    std::vector<std::uint8_t> out;
    write_ip_header(out, packet.destination, packet.source, protocol::tcp, 20);
    const std::size_t at = out.size();
    out.resize(at + 20);
    store16(&out[at], packet.destination_port);
    store16(&out[at + 2], packet.source_port);
    // A segment with ACK names the sequence number its sender expects next, so a bare RST carrying
    // that number fits. Without ACK our sequence stays 0 and the reset must acknowledge what came
    // in instead. SYN and FIN each count as one byte: a SYN with sequence 1000 and no data is
    // answered with acknowledgment 1001. The addition wraps at 32 bits, as TCP sequence numbers
    // do.
    if (packet.tcp_flags & tcp_flag::ack) {
        std::copy_n(l4 + 8, 4, &out[at + 4]); // our sequence is what they acknowledged
        out[at + 13] = tcp_flag::rst;
    } else {
        std::uint32_t length = static_cast<std::uint32_t>(packet.size - packet.payload_offset);
        length += (packet.tcp_flags & tcp_flag::syn) ? 1 : 0;
        length += (packet.tcp_flags & tcp_flag::fin) ? 1 : 0;
        store32(&out[at + 8], load32(l4 + 4) + length);
        out[at + 13] = tcp_flag::rst | tcp_flag::ack;
    }
    out[at + 12] = 5 << 4;
    auto sum = transport_checksum(packet.destination, packet.source, protocol::tcp,
                                  std::span<const std::uint8_t>(out).subspan(at));
    store16(&out[at + 16], sum);
    return out;
}

std::vector<std::uint8_t> build_echo_reply(const Packet& packet,
                                           std::span<const std::uint8_t> bytes) {
    const bool v6 = packet.source.v6;
    const std::uint8_t request = v6 ? 128 : 8;
    if (packet.status != PacketStatus::Ok ||
        packet.protocol != (v6 ? protocol::icmpv6 : protocol::icmp) ||
        packet.icmp_type != request || packet.icmp_code != 0)
        return {};
    // The whole message is copied up to the packet's own length, so the identifier, sequence
    // number and data return as they came.
    const auto message = bytes.subspan(packet.ip_header_size, packet.size - packet.ip_header_size);
    std::vector<std::uint8_t> out;
    write_ip_header(out, packet.destination, packet.source, packet.protocol, message.size());
    const std::size_t at = out.size();
    out.insert(out.end(), message.begin(), message.end());
    out[at] = v6 ? 129 : 0;
    auto sum = transport_checksum(packet.destination, packet.source, packet.protocol,
                                  std::span<const std::uint8_t>(out).subspan(at));
    // The copy held the request's checksum until now; transport_checksum steps over that field, so
    // it needn't be cleared first.
    store16(&out[at + 2], sum);
    return out;
}

} // namespace vortan::tun
