// Holds a protocol's opening until the client's first bytes, so that both go
// out in one write: the node reads one TLS record and one transport frame
// instead of two that arrive apart, and knows the destination and the first
// request at once.
#pragma once

#include "outbound/stream_codec.h"

#include <memory>
#include <string>

namespace vortan {

class OpeningCodec : public StreamCodec {
public:
    // Without a protocol codec the bytes after the opening pass unchanged.
    OpeningCodec(std::string opening, std::unique_ptr<StreamCodec> protocol);

    // The opening goes first, once; an empty `plain` sends it alone.
    void encode(std::string_view plain, std::string& out) override;
    void finish(std::string& out) override;
    bool decode(std::string_view received, std::string& plain) override;
    std::string error() const override;
    std::string end_of_stream_error(bool anything_received) const override;

private:
    void release_opening(std::string& out);

    std::string opening_;
    std::unique_ptr<StreamCodec> protocol_;
};

} // namespace vortan
