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

    // A transport with flow control and a peer to answer (HTTP/2) has bytes
    // to send that no client write makes: answers, and data held back until
    // the server opens its window. The caller writes them upstream after
    // decoding, never alongside another write.
    virtual bool output_waiting() const { return false; }
    virtual void take_output(std::string&) {}
    // Encoded bytes wait for the server's window: read no more from the client.
    virtual bool holding() const { return false; }
    // The server ended its stream in a connection that stays open: the same as
    // the connection's end.
    virtual bool ended() const { return false; }
    // What `finish` appends ends the client's side in full, and the connection
    // stays open for the server's answer: no half-close follows it.
    virtual bool ends_in_band() const { return false; }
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
