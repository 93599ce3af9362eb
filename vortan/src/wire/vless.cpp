/*
 * Writes VLESS requests and length-prefixed UDP packets, and parses response headers and packets
 * from a growing buffer. The address bytes come from the VMess encoder, which leaves out the port,
 * so the port is written here in front of them.
 */
#include "wire/vless.h"

#include "wire/vmess.h"

namespace vortan::wire::vless {

std::optional<std::string> encode_request(std::string_view uuid, Command command,
                                          const Destination& destination) {
    auto address = vmess::encode_address(destination);
    if (!address)
        return std::nullopt;
    std::string out(1, '\0');
    // Appended as it is, so it has to be the 16 raw bytes that vmess::parse_uuid returns, not the
    // 36-character text.
    out += uuid;
    out += '\0';
    out += static_cast<char>(command);
    out += static_cast<char>(destination.port >> 8);
    out += static_cast<char>(destination.port & 0xff);
    out += *address;
    return out;
}

ResponseRead read_response(std::string_view bytes) {
    ResponseRead read;
    if (bytes.empty())
        return read;
    // One byte is enough to tell a wrong version, so this does not wait for the second.
    if (bytes[0] != 0) {
        read.status = Status::Malformed;
        return read;
    }
    if (bytes.size() < 2)
        return read;
    // The addons are counted but not read: a length of 3 makes a header of 5 bytes.
    auto size = 2 + static_cast<std::size_t>(static_cast<std::uint8_t>(bytes[1]));
    if (bytes.size() >= size) {
        read.status = Status::Complete;
        read.size = size;
    }
    return read;
}

std::optional<std::string> encode_packet(std::string_view datagram) {
    if (datagram.size() > 0xffff)
        return std::nullopt;
    std::string out;
    out += static_cast<char>(datagram.size() >> 8);
    out += static_cast<char>(datagram.size() & 0xff);
    out += datagram;
    return out;
}

PacketRead read_packet(std::string_view bytes) {
    PacketRead read;
    if (bytes.size() < 2)
        return read;
    auto length = static_cast<std::size_t>(static_cast<std::uint8_t>(bytes[0])) << 8 |
                  static_cast<std::uint8_t>(bytes[1]);
    if (bytes.size() < 2 + length)
        return read;
    // An empty packet is complete too, with size 2 and no payload.
    read.status = Status::Complete;
    read.payload = bytes.substr(2, length);
    read.size = 2 + length;
    return read;
}

} // namespace vortan::wire::vless
