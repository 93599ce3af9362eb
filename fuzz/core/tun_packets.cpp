// TUN mode's readers of what programs send into the device. The first byte
// picks one: the IP packet reader (and, on what it accepts, the rewriting and
// the answers built from it), the DNS query reader with the answers built for
// it, or the reader of an upstream's DNS answer.
#include "tun/dns_message.h"
#include "tun/packet.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace vortan::tun;

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

// What the core writes back must itself read as a whole, correct packet.
void require_sound(const std::vector<std::uint8_t>& built) {
    if (built.empty())
        return;
    auto packet = parse_packet(built);
    require(packet.status == PacketStatus::Ok && packet.size == built.size());
    require(checksums_valid(packet, built));
}

void read_packet(std::span<const std::uint8_t> bytes) {
    Packet packet = parse_packet(bytes);
    bool valid = checksums_valid(packet, bytes);
    if (packet.status != PacketStatus::Ok)
        return;
    require(packet.ip_header_size <= packet.payload_offset &&
            packet.payload_offset <= packet.size && packet.size <= bytes.size());
    if (packet.protocol == protocol::tcp || packet.protocol == protocol::udp) {
        std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
        Endpoint to{packet.source, 443};
        Endpoint from{packet.destination, 10001};
        rewrite_endpoints(packet, copy, from, to);
        auto again = parse_packet(copy);
        require(again.status == PacketStatus::Ok);
        require(again.source_endpoint() == from && again.destination_endpoint() == to);
        // Rewriting keeps a right checksum right.
        if (valid)
            require(checksums_valid(again, copy));
    }
    if (packet.protocol == protocol::tcp)
        require_sound(build_tcp_reset(packet, bytes));
    if (valid)
        require_sound(build_echo_reply(packet, bytes));
}

void read_query(std::span<const std::uint8_t> bytes) {
    auto question = dns::read_query(bytes);
    if (!question)
        return;
    require(question->end <= bytes.size());
    std::vector<IpAddress> addresses = {IpAddress::v4(0xc6120005)};
    auto answer = dns::build_answer(bytes, *question, addresses, 1);
    auto read = dns::read_answer_addresses(answer, question->id);
    require(read && *read == addresses);
    auto failure = dns::build_error(bytes, *question, dns::rcode_server_failure);
    auto none = dns::read_answer_addresses(failure, question->id);
    require(none && none->empty());
    // A query of our own for the name reads back as the same question.
    auto own = dns::build_query(question->id, question->name, question->type);
    if (!own.empty() && !question->name.ends_with('.')) {
        auto asked = dns::read_query(own);
        require(asked && asked->name == question->name && asked->type == question->type);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    std::span<const std::uint8_t> bytes(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        read_packet(bytes);
        break;
    case 1:
        read_query(bytes);
        break;
    case 2:
        if (size >= 3)
            dns::read_answer_addresses(bytes, static_cast<std::uint16_t>(data[1] << 8 | data[2]));
        break;
    }
    return 0;
}
