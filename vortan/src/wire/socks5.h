// SOCKS5 messages (RFC 1928, RFC 1929) as pure functions over bytes; the
// sessions and the outbound only move them through sockets.
#pragma once

#include "wire/destination.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vortan::wire::socks5 {

inline constexpr std::uint8_t version = 5;

enum class Method : std::uint8_t {
    NoAuthentication = 0,
    UsernamePassword = 2,
    NoAcceptable = 0xff
};
enum class Command : std::uint8_t { Connect = 1, Bind = 2, UdpAssociate = 3 };
enum class AddressType : std::uint8_t { Ipv4 = 1, DomainName = 3, Ipv6 = 4 };
enum class Reply : std::uint8_t {
    Succeeded = 0,
    GeneralFailure = 1,
    NotAllowed = 2,
    NetworkUnreachable = 3,
    HostUnreachable = 4,
    ConnectionRefused = 5,
    TtlExpired = 6,
    CommandNotSupported = 7,
    AddressTypeNotSupported = 8,
};

enum class Status { Complete, Incomplete, Malformed, UnsupportedAddressType };

// The address form (type, address, port) that requests, replies, UDP headers and
// Shadowsocks share. Nothing when a host name is longer than 255 bytes.
std::optional<std::string> encode_address(const Destination& destination);

struct AddressRead {
    Status status = Status::Incomplete;
    Destination destination;
    std::size_t size = 0; // bytes taken when complete
};
AddressRead read_address(std::string_view bytes);

struct GreetingRead {
    Status status = Status::Incomplete;
    bool offers_no_authentication = false;
    std::size_t size = 0;
};
GreetingRead read_greeting(std::string_view bytes);

struct RequestRead {
    Status status = Status::Incomplete;
    Command command = Command::Connect; // any value the client sent
    Destination destination;
    std::size_t size = 0;
};
RequestRead read_request(std::string_view bytes);

std::string encode_method_choice(Method method);
// `bound` is 0.0.0.0:0 for CONNECT: clients do not use it.
std::string encode_reply(Reply reply, const Destination& bound);

// The client side, for socks5 nodes.
std::string encode_greeting(bool with_login);
// Nothing when the user name or password is longer than 255 bytes.
std::optional<std::string> encode_login(const std::string& user, const std::string& password);
std::optional<std::string> encode_request(Command command, const Destination& destination);

struct ReplyRead {
    Status status = Status::Incomplete;
    Reply reply = Reply::GeneralFailure;
    Destination bound;
    std::size_t size = 0;
};
ReplyRead read_reply(std::string_view bytes);

// The header in front of every UDP ASSOCIATE datagram.
std::optional<std::string> encode_udp_header(const Destination& destination);

struct DatagramRead {
    Status status = Status::Incomplete; // Incomplete here means a truncated datagram
    std::uint8_t fragment = 0;
    Destination destination;
    std::size_t header_size = 0; // the payload follows
};
DatagramRead read_udp_datagram(std::string_view datagram);

} // namespace vortan::wire::socks5
