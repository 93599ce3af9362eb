/*
 * Builds Trojan request headers and UDP frames and parses the frames back, with the SOCKS5 address
 * form for each destination. The password goes through password_hash first, and encode_request
 * copies the resulting hex text as it is. read_udp_frame keeps no state: on Incomplete the caller
 * adds bytes and passes the whole buffer again.
 */
#include "wire/trojan.h"

#include <openssl/evp.h>
#include <stdexcept>

namespace vortan::wire::trojan {

namespace {

constexpr std::string_view crlf = "\r\n";

} // namespace

std::string password_hash(std::string_view password) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!EVP_Digest(password.data(), password.size(), digest, &size, EVP_sha224(), nullptr))
        throw std::runtime_error("OpenSSL failed to hash the password");
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    // High nibble first: byte 0x3a becomes "3a", and the 28 bytes of SHA-224 become 56 digits.
    for (unsigned int i = 0; i < size; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 0xf];
    }
    return hex;
}

std::optional<std::string> encode_request(std::string_view password_hash, Command command,
                                          const Destination& destination) {
    auto address = socks5::encode_address(destination);
    if (!address)
        return std::nullopt;
    std::string out(password_hash);
    out += crlf;
    out += static_cast<char>(command);
    out += *address;
    out += crlf;
    return out;
}

std::optional<std::string> encode_udp_frame(const Destination& destination,
                                            std::string_view payload) {
    auto address = socks5::encode_address(destination);
    if (!address || payload.size() > max_udp_payload)
        return std::nullopt;
    std::string out = std::move(*address);
    out += static_cast<char>(payload.size() >> 8);
    out += static_cast<char>(payload.size() & 0xff);
    out += crlf;
    out += payload;
    return out;
}

UdpFrameRead read_udp_frame(std::string_view bytes) {
    UdpFrameRead read;
    auto address = socks5::read_address(bytes);
    if (address.status != Status::Complete) {
        // After an unknown address type the next frame cannot be found in the stream, so it counts
        // as malformed.
        read.status =
            address.status == Status::UnsupportedAddressType ? Status::Malformed : address.status;
        return read;
    }
    // With an IPv4 address this is 7 + 2 + 2 = 11 bytes.
    auto header = address.size + 2 + crlf.size();
    if (bytes.size() < header)
        return read;
    auto length = static_cast<std::size_t>(static_cast<std::uint8_t>(bytes[address.size]) << 8 |
                                           static_cast<std::uint8_t>(bytes[address.size + 1]));
    // Checked before the payload is awaited, so a bad frame fails as soon as its header is there.
    if (bytes.substr(address.size + 2, crlf.size()) != crlf || length > max_udp_payload) {
        read.status = Status::Malformed;
        return read;
    }
    if (bytes.size() < header + length)
        return read;
    read.status = Status::Complete;
    read.source = address.destination;
    // A view into the caller's bytes: it has to be used before they are dropped or moved.
    read.payload = bytes.substr(header, length);
    read.size = header + length;
    return read;
}

} // namespace vortan::wire::trojan
