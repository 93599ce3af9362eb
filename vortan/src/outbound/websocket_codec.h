// A node's WebSocket transport once the upgrade is done: every write goes out
// as one masked binary frame, the server's frames come back as their payload.
// A ping is answered with the next frame the client sends; servers that ping
// do so to keep an idle connection open, which a pong that waits does as well.
#pragma once

#include "outbound/stream_codec.h"
#include "wire/websocket.h"

#include <memory>
#include <string>
#include <vector>

namespace vortan {

class WebSocketCodec : public StreamCodec {
public:
    explicit WebSocketCodec(std::string label);

    void encode(std::string_view plain, std::string& out) override;
    bool decode(std::string_view received, std::string& plain) override;
    std::string error() const override;
    std::string end_of_stream_error(bool anything_received) const override;

private:
    std::string label_;
    wire::websocket::FrameReader reader_;
    std::vector<std::string> pings_; // not answered yet
};

// Stacks a protocol's codec on its transport's: the protocol encodes first and
// decodes last.
class LayeredCodec : public StreamCodec {
public:
    LayeredCodec(std::unique_ptr<StreamCodec> transport, std::unique_ptr<StreamCodec> protocol);

    void encode(std::string_view plain, std::string& out) override;
    void finish(std::string& out) override;
    bool decode(std::string_view received, std::string& plain) override;
    std::string error() const override;
    std::string end_of_stream_error(bool anything_received) const override;
    bool output_waiting() const override { return transport_->output_waiting(); }
    void take_output(std::string& out) override { transport_->take_output(out); }
    bool holding() const override { return transport_->holding(); }
    bool ended() const override { return transport_->ended(); }
    bool ends_in_band() const override { return transport_->ends_in_band(); }

private:
    std::unique_ptr<StreamCodec> transport_;
    std::unique_ptr<StreamCodec> protocol_;
    // The protocol's bytes inside the transport, each way.
    std::string going_;
    std::string coming_;
    bool protocol_received_ = false;
    bool transport_failed_ = false;
};

// The codec of both layers: either alone when the other has none.
std::unique_ptr<StreamCodec> stack_codecs(std::unique_ptr<StreamCodec> transport,
                                          std::unique_ptr<StreamCodec> protocol);

} // namespace vortan
