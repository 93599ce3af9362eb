// VLESS as pure functions over bytes. A request is [version 0][16-byte uuid]
// [no addons: 0][command][2-byte port][address] as VMess writes it; the answer
// starts with [version 0][addons length][addons]; then plain bytes follow both
// ways, or for UDP datagrams each behind a 2-byte length.
#pragma once

#include "wire/destination.h"
#include "wire/socks5.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vortan::wire::vless {

enum class Command : std::uint8_t { Tcp = 1, Udp = 2 };

using socks5::Status;

// Nothing when a host name is longer than 255 bytes.
std::optional<std::string> encode_request(std::string_view uuid, Command command,
                                          const Destination& destination);

struct ResponseRead {
    Status status = Status::Incomplete;
    std::size_t size = 0; // the header's bytes when complete
};
// Malformed for a version other than 0.
ResponseRead read_response(std::string_view bytes);

// Nothing for a datagram beyond 65535 bytes.
std::optional<std::string> encode_packet(std::string_view datagram);

struct PacketRead {
    Status status = Status::Incomplete;
    std::string_view payload; // inside the bytes read
    std::size_t size = 0;
};
PacketRead read_packet(std::string_view bytes);

} // namespace vortan::wire::vless
