// What an encrypted outbound leg does to the bytes: encoding what goes up,
// decoding what comes down, and naming its node when that fails.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vortan {

class StreamCodec {
public:
    virtual ~StreamCodec() = default;
    // Appends the upstream's form of `plain` to `out`.
    virtual void encode(std::string_view plain, std::string& out) = 0;
    // Appends what tells the upstream that the client sends no more; most
    // protocols leave that to the connection's half-close.
    virtual void finish(std::string&) {}
    // Appends the plain text of `received` to `plain`; false once it fails to decode.
    virtual bool decode(std::string_view received, std::string& plain) = 0;
    // Why decoding failed, naming the node.
    virtual std::string error() const = 0;
    // When the upstream ends its stream: why that is a failure, or empty when it is not.
    virtual std::string end_of_stream_error(bool anything_received) const = 0;
};

// A codec that also carries the datagrams to one destination, one per frame.
class PacketCodec : public StreamCodec {
public:
    // False when the datagram does not fit in a frame.
    virtual bool encode_packet(std::string_view datagram, std::string& out) = 0;
    // Appends each datagram completed by `received`; false once it fails to decode.
    virtual bool decode_packets(std::string_view received, std::vector<std::string>& datagrams) = 0;
};

} // namespace vortan
