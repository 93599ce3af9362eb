// The stream codec of a vmess node: the sealed request header goes first, the
// answer's header is checked before its chunks are handed out.
#pragma once

#include "profile.h"
#include "stream_codec.h"
#include "wire/vmess.h"

namespace vortan {

class VmessCodec : public StreamCodec {
public:
    VmessCodec(const NodeSpec& node, const Destination& destination);

    // The sealed request header. Throws OutboundError when the destination
    // cannot be written.
    std::string opening();

    void encode(std::string_view plain, std::string& out) override;
    void finish(std::string& out) override;
    bool decode(std::string_view received, std::string& plain) override;
    std::string error() const override;
    std::string end_of_stream_error(bool anything_received) const override;

private:
    std::string label_;
    std::string command_key_;
    wire::vmess::Request request_;
    wire::vmess::ChunkWriter writer_;
    wire::vmess::ResponseReader reader_;
    bool finished_ = false;
};

} // namespace vortan
