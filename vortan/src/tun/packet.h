// IP packets as the TUN device carries them (no link header): reading the
// IPv4/IPv6 header and the TCP, UDP or ICMP header behind it, checking
// checksums, rewriting addresses with checksums kept right, and building the
// few packets the core answers itself. Pure functions over bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vortan::tun {

namespace protocol {
constexpr std::uint8_t icmp = 1;
constexpr std::uint8_t tcp = 6;
constexpr std::uint8_t udp = 17;
constexpr std::uint8_t icmpv6 = 58;
} // namespace protocol

namespace tcp_flag {
constexpr std::uint8_t fin = 0x01;
constexpr std::uint8_t syn = 0x02;
constexpr std::uint8_t rst = 0x04;
constexpr std::uint8_t ack = 0x10;
} // namespace tcp_flag

struct IpAddress {
    std::array<std::uint8_t, 16> bytes{}; // IPv4 in the first four
    bool v6 = false;

    static IpAddress v4(std::uint32_t host_order);
    std::span<const std::uint8_t> span() const { return {bytes.data(), v6 ? 16u : 4u}; }
    std::uint32_t v4_value() const; // host order; IPv4 only
    std::string text() const;
    bool operator==(const IpAddress&) const = default;
    auto operator<=>(const IpAddress&) const = default;
};

struct Endpoint {
    IpAddress address;
    std::uint16_t port = 0;
    bool operator==(const Endpoint&) const = default;
    auto operator<=>(const Endpoint&) const = default;
};

enum class PacketStatus {
    Ok,
    Truncated,       // shorter than its headers say
    BadHeader,       // a version, length or offset that cannot be
    Fragment,        // a piece of a fragmented datagram; the core does not reassemble
    UnknownProtocol, // a transport other than TCP, UDP, ICMP and ICMPv6
};

struct Packet {
    PacketStatus status = PacketStatus::BadHeader;
    IpAddress source;
    IpAddress destination;
    std::uint8_t protocol = 0;
    std::uint8_t hop_limit = 0;
    std::size_t ip_header_size = 0; // where the transport header starts
    std::size_t size = 0;           // the packet's own length; bytes past it are padding
    std::size_t payload_offset = 0; // where the transport's data starts
    std::uint16_t source_port = 0;  // TCP and UDP; ICMP echo: the identifier
    std::uint16_t destination_port = 0;
    std::uint8_t tcp_flags = 0;
    std::uint8_t icmp_type = 0;
    std::uint8_t icmp_code = 0;

    Endpoint source_endpoint() const { return {source, source_port}; }
    Endpoint destination_endpoint() const { return {destination, destination_port}; }
};

// Reads the headers; `status` says whether the rest of Packet is meaningful.
Packet parse_packet(std::span<const std::uint8_t> bytes);

// The Internet checksum (ones' complement of the ones' complement sum).
std::uint16_t internet_checksum(std::span<const std::uint8_t> bytes, std::uint32_t sum = 0);

// Whether the IPv4 header checksum and the transport checksum (with the
// pseudo-header) hold. A UDP-over-IPv4 checksum of zero means none was sent.
bool checksums_valid(const Packet& packet, std::span<const std::uint8_t> bytes);

// Rewrites a parsed TCP or UDP packet in place to go from `source` to
// `destination`, both of the packet's IP version, adjusting the checksums.
void rewrite_endpoints(const Packet& packet, std::span<std::uint8_t> bytes, const Endpoint& source,
                       const Endpoint& destination);

// A UDP datagram from `from` to `to`, both of one IP version.
std::vector<std::uint8_t> build_udp(const Endpoint& from, const Endpoint& to,
                                    std::span<const std::uint8_t> payload);

// The reset answering a TCP segment, as a closed port would send it.
std::vector<std::uint8_t> build_tcp_reset(const Packet& packet,
                                          std::span<const std::uint8_t> bytes);

// The echo reply to an ICMP or ICMPv6 echo request; empty for anything else.
std::vector<std::uint8_t> build_echo_reply(const Packet& packet,
                                           std::span<const std::uint8_t> bytes);

} // namespace vortan::tun
