/*
 * Builds one request from a node and a destination and codes both directions of its connection
 * with it. The writer takes its keys from that request and the reader is made from it, so neither
 * can serve a second connection. What opening() returns has to go out before any encoded chunk.
 * Streams and datagrams share the same writer and reader.
 */
#include "outbound/vmess_codec.h"

#include "outbound/outbound.h"

#include <chrono>

namespace vortan {

namespace vmess = wire::vmess;

// Members initialise in the order the class declares them, so request_ must stay declared before
// writer_ and reader_, which use it.
VmessCodec::VmessCodec(const NodeSpec& node, const Destination& destination, vmess::Command command)
    : label_(node_label(node)), command_key_(vmess::command_key(node.uuid)),
      request_(vmess::make_request(node.security, command, destination)),
      writer_(request_.security, request_.body_key, request_.body_iv), reader_(request_) {}

std::string VmessCodec::opening() {
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    // The current time goes into the header, so it is sealed when the connection opens and not in
    // the constructor.
    auto sealed = vmess::seal_request(command_key_, request_, now);
    if (!sealed)
        throw OutboundError(OutboundFailure::General, label_ + ": the host name of " +
                                                          request_.destination.text() +
                                                          " is longer than 255 bytes");
    return *sealed;
}

void VmessCodec::encode(std::string_view plain, std::string& out) {
    writer_.write(plain, out);
}

void VmessCodec::finish(std::string& out) {
    // The closing bytes are written once; a repeated call adds nothing.
    if (!finished_)
        writer_.finish(out);
    finished_ = true;
}

bool VmessCodec::decode(std::string_view received, std::string& plain) {
    return reader_.read(received, plain);
}

bool VmessCodec::encode_packet(std::string_view datagram, std::string& out) {
    return writer_.write_packet(datagram, out);
}

bool VmessCodec::decode_packets(std::string_view received, std::vector<std::string>& datagrams) {
    packet_bytes_.clear();
    packet_ends_.clear();
    bool intact = reader_.read(received, packet_bytes_, &packet_ends_);
    // packet_ends_ holds end offsets into packet_bytes_: ends 3 and 8 give one datagram of bytes 0
    // to 2 and one of bytes 3 to 7.
    std::size_t start = 0;
    for (auto end : packet_ends_) {
        datagrams.emplace_back(packet_bytes_, start, end - start);
        start = end;
    }
    // Datagrams completed before a failure have already been handed over at this point.
    return intact;
}

std::string VmessCodec::error() const {
    return label_ + ": " + reader_.error() + "; the connection is closed";
}

std::string VmessCodec::end_of_stream_error(bool anything_received) const {
    if (!anything_received)
        return label_ + " closed the connection without answering (is the uuid wrong, or the "
                        "clock more than two minutes off?)";
    if (reader_.mid_chunk())
        return label_ + ": the server's stream ended inside a chunk";
    return {};
}

} // namespace vortan
