// What the core and the TUN helper say to each other over their socket pair
// (SOCK_SEQPACKET), one datagram each way per request:
//   "open DEVICE MTU ADDRESS/PREFIX route|noroute"   create the device, set it up
//   "mark" with one socket attached                  give it the bypass mark
// Answers: "ok" (to open with the device's descriptor attached), "nocap" when
// the helper lacks CAP_NET_ADMIN, or "error REASON". Reading a request is pure
// and checks every field, as the helper acts on it with network rights.
#pragma once

#include "tun/network_setup.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vortan::tun::helper {

// The helper's end of the pair, as it inherits it.
constexpr int inherited_socket = 3;
constexpr std::size_t max_message = 256;

constexpr std::string_view mark_request = "mark";
constexpr std::string_view ok_answer = "ok";
constexpr std::string_view no_capability_answer = "nocap";
constexpr std::string_view error_prefix = "error ";

enum class RequestKind { Open, Mark };

struct Request {
    RequestKind kind = RequestKind::Mark;
    DeviceNetwork network; // for Open; the address written back in canonical form
    bool operator==(const Request&) const = default;
};

std::string open_request(const DeviceNetwork& network);
std::optional<Request> parse_request(std::string_view text);

} // namespace vortan::tun::helper
