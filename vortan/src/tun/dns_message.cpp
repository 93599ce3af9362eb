/*
 * Parses and writes DNS messages held in memory as plain bytes. Answering a program starts with
 * read_query, whose Question then goes with the same query bytes to build_answer or build_error,
 * as both copy the question section straight out of the query. Asking an upstream goes the other
 * way: build_query writes the request and read_answer_addresses reads the reply under the same ID.
 * Both readers go through names with read_name, which checks offsets against the message's size
 * before using the bytes there.
 */
#include "tun/dns_message.h"

#include "ascii_case.h"

#include <algorithm>

namespace vortan::tun::dns {

namespace {

constexpr std::size_t header_size = 12;
constexpr std::uint16_t class_in = 1;

// Big-endian, as DNS sends its numbers; nothing is checked here, so a caller must first know that
// at + 1 lies inside the message.
std::uint16_t load16(std::span<const std::uint8_t> m, std::size_t at) {
    return static_cast<std::uint16_t>(m[at] << 8 | m[at + 1]);
}

void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// Reads a name at `at`, compressed only when `pointers` allows; gives the
// offset after it in the message (after the first pointer when there is one).
std::optional<std::size_t> read_name(std::span<const std::uint8_t> m, std::size_t at,
                                     std::string* name, bool pointers = true) {
    std::optional<std::size_t> after;
    std::size_t length = 0;
    for (int jumps = 0;;) {
        if (at >= m.size())
            return std::nullopt;
        std::uint8_t label = m[at];
        if (label == 0) {
            return after ? *after : at + 1;
        }
        if ((label & 0xc0) == 0xc0) {
            // A pointer may lead back to itself, so the jump count is what ends such a loop: the
            // seventeenth jump fails.
            if (!pointers || at + 1 >= m.size() || ++jumps > 16)
                return std::nullopt;
            if (!after)
                after = at + 2;
            // The low 14 bits are an offset from the start of the message: c0 0c gives 12, the
            // first byte after the header.
            at = (label & 0x3fu) << 8 | m[at + 1];
            continue;
        }
        if (label & 0xc0)
            return std::nullopt; // the reserved label kinds
        if (at + 1 + label > m.size() || (length += label + 1u) > 255)
            return std::nullopt;
        if (name) {
            if (!name->empty())
                name->push_back('.');
            for (std::size_t i = 0; i < label; ++i)
                name->push_back(ascii_lower(static_cast<char>(m[at + 1 + i])));
        }
        at += 1 + label;
    }
}

// `question` must come from read_query on these same bytes: its end bounds the copy below, and
// query[2] is read unchecked. Additional records of the query are dropped, which the last two zero
// counts match.
std::vector<std::uint8_t> answer_header(std::span<const std::uint8_t> query,
                                        const Question& question, std::uint8_t rcode,
                                        std::uint16_t answers) {
    std::vector<std::uint8_t> out;
    put16(out, question.id);
    out.push_back(static_cast<std::uint8_t>(0x80 | (query[2] & 0x01))); // a response; RD kept
    out.push_back(static_cast<std::uint8_t>(0x80 | rcode));             // recursion available
    put16(out, 1);
    put16(out, answers);
    put16(out, 0);
    put16(out, 0);
    // For the name ab.c the question takes 6 bytes of name and 4 of type and class, so end is 22
    // and bytes 12 to 21 are copied.
    out.insert(out.end(), query.begin() + header_size,
               query.begin() + static_cast<std::ptrdiff_t>(question.end));
    return out;
}

} // namespace

std::optional<Question> read_query(std::span<const std::uint8_t> message) {
    if (message.size() < header_size)
        return std::nullopt;
    bool response = message[2] & 0x80;
    int opcode = (message[2] >> 3) & 0x0f;
    if (response || opcode != 0 || load16(message, 4) != 1)
        return std::nullopt;
    Question question;
    question.id = load16(message, 0);
    // A query's name has nothing before it to point to; refusing pointers also
    // keeps the copy of the question in our answer meaningful.
    auto after = read_name(message, header_size, &question.name, false);
    if (!after || *after + 4 > message.size())
        return std::nullopt;
    question.type = load16(message, *after);
    question.klass = load16(message, *after + 2);
    question.end = *after + 4;
    return question;
}

std::vector<std::uint8_t> build_answer(std::span<const std::uint8_t> query,
                                       const Question& question,
                                       const std::vector<IpAddress>& addresses, std::uint32_t ttl) {
    auto out = answer_header(query, question, 0, static_cast<std::uint16_t>(addresses.size()));
    for (const auto& address : addresses) {
        // 0xc000 | 12 is the pointer c0 0c; it holds because answer_header puts the question
        // straight after the 12 header bytes.
        put16(out, 0xc000 | header_size); // the question's name
        put16(out, address.v6 ? type_aaaa : type_a);
        put16(out, class_in);
        // The TTL goes out as two halves, high first: 300 becomes 00 00 01 2c.
        put16(out, static_cast<std::uint16_t>(ttl >> 16));
        put16(out, static_cast<std::uint16_t>(ttl));
        auto bytes = address.span();
        put16(out, static_cast<std::uint16_t>(bytes.size()));
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

std::vector<std::uint8_t> build_error(std::span<const std::uint8_t> query, const Question& question,
                                      std::uint8_t rcode) {
    return answer_header(query, question, rcode & 0x0f, 0);
}

std::vector<std::uint8_t> build_query(std::uint16_t id, const std::string& name,
                                      std::uint16_t type) {
    std::vector<std::uint8_t> out;
    put16(out, id);
    put16(out, 0x0100); // recursion desired
    put16(out, 1);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    if (name.empty() || name.size() > 253)
        return {};
    std::size_t start = 0;
    // The bound is inclusive so that a trailing dot gets one more round: for "a." start reaches 2,
    // the size, and the loop ends there, while "a..b" meets an empty label at 2 and gives nothing.
    while (start <= name.size()) {
        auto dot = name.find('.', start);
        auto end = dot == std::string::npos ? name.size() : dot;
        std::size_t length = end - start;
        if (length == 0 || length > 63) {
            // A trailing dot ends the name; an empty label anywhere else is no name.
            if (length == 0 && start == name.size() && start != 0)
                break;
            return {};
        }
        out.push_back(static_cast<std::uint8_t>(length));
        out.insert(out.end(), name.begin() + static_cast<std::ptrdiff_t>(start),
                   name.begin() + static_cast<std::ptrdiff_t>(end));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    out.push_back(0);
    put16(out, type);
    put16(out, class_in);
    return out;
}

std::optional<std::vector<IpAddress>> read_answer_addresses(std::span<const std::uint8_t> message,
                                                            std::uint16_t id) {
    if (message.size() < header_size || load16(message, 0) != id || !(message[2] & 0x80))
        return std::nullopt;
    std::vector<IpAddress> addresses;
    if ((message[3] & 0x0f) != 0)
        return addresses;
    std::size_t at = header_size;
    for (int i = load16(message, 4); i > 0; --i) {
        auto after = read_name(message, at, nullptr);
        if (!after || *after + 4 > message.size())
            return std::nullopt;
        at = *after + 4;
    }
    for (int i = load16(message, 6); i > 0; --i) {
        auto after = read_name(message, at, nullptr);
        // Ten fixed bytes follow the owner's name: type 2, class 2, TTL 4 and data length 2, hence
        // the length at offset 8.
        if (!after || *after + 10 > message.size())
            return std::nullopt;
        std::uint16_t type = load16(message, *after);
        std::size_t length = load16(message, *after + 8);
        std::size_t data = *after + 10;
        if (data + length > message.size())
            return std::nullopt;
        // Owner names are not compared, so addresses listed behind an alias count too; other
        // records, such as the alias itself, are passed over by their length.
        if ((type == type_a && length == 4) || (type == type_aaaa && length == 16)) {
            IpAddress address;
            address.v6 = type == type_aaaa;
            std::copy_n(message.begin() + static_cast<std::ptrdiff_t>(data), length,
                        address.bytes.begin());
            addresses.push_back(address);
        }
        at = data + length;
    }
    return addresses;
}

} // namespace vortan::tun::dns
