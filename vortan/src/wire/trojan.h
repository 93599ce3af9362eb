// Trojan messages as pure functions over bytes. A connection opens with the
// password's SHA-224 in hex, CRLF, a command with the destination in SOCKS5
// address form, CRLF; a TCP stream then carries plain bytes, a UDP association
// frames of [address][2-byte length] CRLF [payload] both ways.
#pragma once

#include "wire/destination.h"
#include "wire/socks5.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vortan::wire::trojan {

enum class Command : std::uint8_t { Connect = 1, UdpAssociate = 3 };

// The largest payload a UDP datagram over IPv4 can carry.
inline constexpr std::size_t max_udp_payload = 65507;

// The 56 hex digits that stand for the password on the wire.
std::string password_hash(std::string_view password);

// Nothing when a host name is longer than 255 bytes.
std::optional<std::string> encode_request(std::string_view password_hash, Command command,
                                          const Destination& destination);

// Nothing when a host name is longer than 255 bytes or the payload longer than
// max_udp_payload.
std::optional<std::string> encode_udp_frame(const Destination& destination,
                                            std::string_view payload);

using socks5::Status;

struct UdpFrameRead {
    Status status = Status::Incomplete;
    Destination source;
    std::string_view payload; // inside the bytes read
    std::size_t size = 0;     // the whole frame
};
// Malformed for a missing CRLF, an unknown address type or a length beyond
// max_udp_payload.
UdpFrameRead read_udp_frame(std::string_view bytes);

} // namespace vortan::wire::trojan
