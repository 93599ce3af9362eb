// The few DNS messages TUN mode reads and writes (RFC 1035): a query's one
// question, an answer with addresses, an error answer, a query of our own and
// the addresses in an upstream's answer. Pure functions over bytes.
#pragma once

#include "tun/packet.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vortan::tun::dns {

constexpr std::uint16_t type_a = 1;
constexpr std::uint16_t type_aaaa = 28;

constexpr std::uint8_t rcode_server_failure = 2;
constexpr std::uint8_t rcode_not_implemented = 4;

struct Question {
    std::uint16_t id = 0;
    std::string name; // lower case, no trailing dot
    std::uint16_t type = 0;
    std::uint16_t klass = 0;
    std::size_t end = 0; // where the question ends in the message
};

// The question of a standard query with exactly one; nothing for anything else.
std::optional<Question> read_query(std::span<const std::uint8_t> message);

// The answer to `query` (whose question is `question`) with `addresses`,
// each of the question's type, valid for `ttl` seconds. No addresses: an empty answer.
std::vector<std::uint8_t> build_answer(std::span<const std::uint8_t> query,
                                       const Question& question,
                                       const std::vector<IpAddress>& addresses, std::uint32_t ttl);

// An answer with no records and the given response code.
std::vector<std::uint8_t> build_error(std::span<const std::uint8_t> query, const Question& question,
                                      std::uint8_t rcode);

// A recursive query for `name`. Empty when the name cannot be written in DNS.
std::vector<std::uint8_t> build_query(std::uint16_t id, const std::string& name,
                                      std::uint16_t type);

// The A and AAAA records of an answer to query `id`; nothing when the message
// is no such answer or is damaged. An answer with an error code gives an empty list.
std::optional<std::vector<IpAddress>> read_answer_addresses(std::span<const std::uint8_t> message,
                                                            std::uint16_t id);

} // namespace vortan::tun::dns
