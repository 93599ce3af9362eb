// The stream codec of an ss node: AEAD chunks with a salt per direction; the
// destination travels in the first chunk.
#pragma once

#include "outbound/stream_codec.h"
#include "profile.h"
#include "wire/destination.h"
#include "wire/shadowsocks.h"

namespace vortan {

class ShadowsocksCodec : public StreamCodec {
public:
    explicit ShadowsocksCodec(const NodeSpec& node);

    // The salt and the chunk naming the destination, sent before anything else.
    // Throws OutboundError when the destination cannot be written.
    std::string opening(const Destination& destination);

    void encode(std::string_view plain, std::string& out) override;
    bool decode(std::string_view received, std::string& plain) override;
    std::string error() const override;
    std::string end_of_stream_error(bool anything_received) const override;

private:
    std::string label_;
    std::string master_key_;
    wire::shadowsocks::ChunkWriter writer_;
    wire::shadowsocks::ChunkReader reader_;
};

} // namespace vortan
