/*
 * Encodes and parses SOCKS5 messages for the client and the server side, holding no state between
 * calls. The read functions look at the start of a byte buffer and report Incomplete while a
 * message may still be growing, so a caller adds bytes and calls again from the first one; on
 * Complete the size tells how many bytes the message took. Requests, replies and UDP headers put
 * three bytes before the same address form, so they share encode_address and read_address and
 * shift by 3.
 */
#include "wire/socks5.h"

#include <arpa/inet.h>

namespace vortan::wire::socks5 {

namespace {

std::uint8_t byte_at(std::string_view bytes, std::size_t i) {
    return static_cast<std::uint8_t>(bytes[i]);
}

void append_port(std::string& out, std::uint16_t port) {
    out.push_back(static_cast<char>(port >> 8));
    out.push_back(static_cast<char>(port & 0xff));
}

} // namespace

std::optional<std::string> encode_address(const Destination& destination) {
    std::string out;
    unsigned char raw[16];
    if (::inet_pton(AF_INET, destination.host.c_str(), raw) == 1) {
        out.push_back(static_cast<char>(AddressType::Ipv4));
        out.append(reinterpret_cast<const char*>(raw), 4);
    } else if (::inet_pton(AF_INET6, destination.host.c_str(), raw) == 1) {
        out.push_back(static_cast<char>(AddressType::Ipv6));
        out.append(reinterpret_cast<const char*>(raw), 16);
    } else {
        // The length has to fit one byte, and read_address rejects a zero length, so an empty host
        // is refused here too.
        if (destination.host.empty() || destination.host.size() > 255)
            return std::nullopt;
        out.push_back(static_cast<char>(AddressType::DomainName));
        out.push_back(static_cast<char>(destination.host.size()));
        out += destination.host;
    }
    append_port(out, destination.port);
    return out;
}

AddressRead read_address(std::string_view bytes) {
    AddressRead read;
    if (bytes.empty())
        return read;
    std::size_t host_size = 0;
    std::size_t host_start = 1;
    switch (static_cast<AddressType>(byte_at(bytes, 0))) {
    case AddressType::Ipv4:
        host_size = 4;
        break;
    case AddressType::Ipv6:
        host_size = 16;
        break;
    case AddressType::DomainName:
        if (bytes.size() < 2)
            return read;
        host_size = byte_at(bytes, 1);
        host_start = 2;
        // More bytes cannot cure an empty name, so this is Malformed, not Incomplete.
        if (host_size == 0) {
            read.status = Status::Malformed;
            return read;
        }
        break;
    default:
        read.status = Status::UnsupportedAddressType;
        return read;
    }
    // The last 2 are the port: an IPv4 address takes 1 + 4 + 2 = 7 bytes, an 11-byte name 2 + 11 +
    // 2 = 15.
    auto size = host_start + host_size + 2;
    if (bytes.size() < size)
        return read;
    auto host = bytes.substr(host_start, host_size);
    // host_start is 2 only for a name, so 1 means raw address bytes that have to become text.
    read.destination.host = host_start == 1 ? address_text(host) : std::string(host);
    read.destination.port =
        static_cast<std::uint16_t>(byte_at(bytes, size - 2) << 8 | byte_at(bytes, size - 1));
    read.status = Status::Complete;
    read.size = size;
    return read;
}

GreetingRead read_greeting(std::string_view bytes) {
    GreetingRead read;
    if (bytes.size() < 2)
        return read;
    // A greeting that offers no methods at all is malformed, not merely unacceptable.
    if (byte_at(bytes, 0) != version || byte_at(bytes, 1) == 0) {
        read.status = Status::Malformed;
        return read;
    }
    std::size_t size = 2 + byte_at(bytes, 1);
    if (bytes.size() < size)
        return read;
    auto methods = bytes.substr(2, size - 2);
    read.offers_no_authentication =
        methods.find(static_cast<char>(Method::NoAuthentication)) != std::string_view::npos;
    read.status = Status::Complete;
    read.size = size;
    return read;
}

RequestRead read_request(std::string_view bytes) {
    RequestRead read;
    if (bytes.size() < 4)
        return read;
    if (byte_at(bytes, 0) != version) {
        read.status = Status::Malformed;
        return read;
    }
    // Set before the address is judged, so the caller has the command even when the status is
    // UnsupportedAddressType.
    read.command = static_cast<Command>(byte_at(bytes, 1));
    // Byte 2 is reserved and passed over unchecked.
    auto address = read_address(bytes.substr(3));
    read.status = address.status;
    if (address.status == Status::Complete) {
        read.destination = address.destination;
        read.size = 3 + address.size;
    }
    return read;
}

std::string encode_method_choice(Method method) {
    return {static_cast<char>(version), static_cast<char>(method)};
}

std::string encode_reply(Reply reply, const Destination& bound) {
    std::string out{static_cast<char>(version), static_cast<char>(reply), 0};
    out += encode_address(bound).value_or(std::string("\x01\0\0\0\0\0\0", 7));
    return out;
}

std::string encode_greeting(bool with_login) {
    std::string out{static_cast<char>(version), 1, static_cast<char>(Method::NoAuthentication)};
    if (with_login) {
        // Byte 1 counts the methods, so it rises with the one appended: 05 01 00 becomes 05 02 00
        // 02.
        out[1] = 2;
        out.push_back(static_cast<char>(Method::UsernamePassword));
    }
    return out;
}

std::optional<std::string> encode_login(const std::string& user, const std::string& password) {
    if (user.size() > 255 || password.size() > 255)
        return std::nullopt;
    // This 1 is the version of the login exchange, not of SOCKS itself.
    std::string out{1, static_cast<char>(user.size())};
    out += user;
    out.push_back(static_cast<char>(password.size()));
    out += password;
    return out;
}

std::optional<std::string> encode_request(Command command, const Destination& destination) {
    auto address = encode_address(destination);
    if (!address)
        return std::nullopt;
    return std::string{static_cast<char>(version), static_cast<char>(command), 0} + *address;
}

ReplyRead read_reply(std::string_view bytes) {
    ReplyRead read;
    if (bytes.size() < 4)
        return read;
    if (byte_at(bytes, 0) != version) {
        read.status = Status::Malformed;
        return read;
    }
    read.reply = static_cast<Reply>(byte_at(bytes, 1));
    auto address = read_address(bytes.substr(3));
    // An address of unknown type has no known end, so the reply cannot be skipped over and counts
    // as malformed.
    read.status =
        address.status == Status::UnsupportedAddressType ? Status::Malformed : address.status;
    if (address.status == Status::Complete) {
        read.bound = address.destination;
        read.size = 3 + address.size;
    }
    return read;
}

std::optional<std::string> encode_udp_header(const Destination& destination) {
    auto address = encode_address(destination);
    if (!address)
        return std::nullopt;
    // Two reserved bytes and fragment number 0, which marks a datagram that stands alone.
    return std::string(3, '\0') + *address;
}

DatagramRead read_udp_datagram(std::string_view datagram) {
    DatagramRead read;
    if (datagram.size() < 4)
        return read;
    if (byte_at(datagram, 0) != 0 || byte_at(datagram, 1) != 0) {
        read.status = Status::Malformed;
        return read;
    }
    // Handed on as received; a caller that does not reassemble fragments has to look for a nonzero
    // value.
    read.fragment = byte_at(datagram, 2);
    auto address = read_address(datagram.substr(3));
    read.status = address.status;
    if (address.status == Status::Complete) {
        read.destination = address.destination;
        read.header_size = 3 + address.size;
    }
    return read;
}

} // namespace vortan::wire::socks5
