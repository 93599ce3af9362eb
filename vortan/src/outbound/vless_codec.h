// The codec of a vless node: the server's answer header is checked and taken
// off, the rest passes unchanged; for UDP each datagram rides behind its length.
#pragma once

#include "outbound/stream_codec.h"

#include <string>
#include <vector>

namespace vortan {

class VlessCodec : public PacketCodec {
public:
    explicit VlessCodec(std::string label);

    void encode(std::string_view plain, std::string& out) override;
    bool decode(std::string_view received, std::string& plain) override;
    bool encode_packet(std::string_view datagram, std::string& out) override;
    bool decode_packets(std::string_view received, std::vector<std::string>& datagrams) override;
    std::string error() const override;
    std::string end_of_stream_error(bool anything_received) const override;

private:
    // Appends what follows the server's answer header to `after`; false when
    // the header is malformed.
    bool take_header(std::string_view received, std::string& after);

    std::string label_;
    bool answered_ = false;
    std::string header_;  // the answer header so far
    std::string packets_; // a datagram not yet complete
};

} // namespace vortan
