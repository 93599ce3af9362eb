// The stream codec of a vmess node: the sealed request header goes first, the
// answer's header is checked before its chunks are handed out. For UDP, each
// chunk carries one datagram to or from the request's destination.
#pragma once

#include "outbound/stream_codec.h"
#include "profile.h"
#include "wire/vmess.h"

#include <string>
#include <vector>

namespace vortan {

class VmessCodec : public PacketCodec {
public:
    VmessCodec(const NodeSpec& node, const Destination& destination,
               wire::vmess::Command command = wire::vmess::Command::Tcp);

    // The sealed request header. Throws OutboundError when the destination
    // cannot be written.
    std::string opening();

    void encode(std::string_view plain, std::string& out) override;
    void finish(std::string& out) override;
    bool decode(std::string_view received, std::string& plain) override;
    bool encode_packet(std::string_view datagram, std::string& out) override;
    bool decode_packets(std::string_view received, std::vector<std::string>& datagrams) override;
    std::string error() const override;
    std::string end_of_stream_error(bool anything_received) const override;

private:
    std::string label_;
    std::string command_key_;
    wire::vmess::Request request_;
    wire::vmess::ChunkWriter writer_;
    wire::vmess::ResponseReader reader_;
    bool finished_ = false;
    std::string packet_bytes_; // datagrams decoded in one read
    std::vector<std::size_t> packet_ends_;
};

} // namespace vortan
