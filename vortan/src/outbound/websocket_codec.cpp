/*
 * Frames outgoing bytes and unframes incoming ones, and lets one codec run inside another. Pings
 * met while decoding wait in pings_ until the next encode, so the two directions share state. In
 * the stacked codec, going_ and coming_ are scratch buffers cleared on each call, while the two
 * flags remember what decode saw for the error texts.
 */
#include "outbound/websocket_codec.h"

#include <array>
#include <openssl/rand.h>

namespace vortan {

namespace frames = wire::websocket;

WebSocketCodec::WebSocketCodec(std::string label) : label_(std::move(label)) {}

void WebSocketCodec::encode(std::string_view plain, std::string& out) {
    auto fresh_mask = [] {
        std::array<std::uint8_t, 4> mask{};
        RAND_bytes(mask.data(), static_cast<int>(mask.size()));
        return mask;
    };
    // Waiting pongs go ahead of the data. With an empty `plain` the call sends just those, without
    // an empty data frame.
    for (const auto& ping : pings_)
        frames::encode_frame(frames::Opcode::Pong, ping, fresh_mask(), out);
    pings_.clear();
    if (!plain.empty())
        frames::encode_frame(frames::Opcode::Binary, plain, fresh_mask(), out);
}

bool WebSocketCodec::decode(std::string_view received, std::string& plain) {
    return reader_.read(received, plain, pings_);
}

std::string WebSocketCodec::error() const {
    return label_ + ": the server sent " + reader_.error() +
           " in its WebSocket stream; the connection is closed";
}

std::string WebSocketCodec::end_of_stream_error(bool) const {
    if (reader_.mid_message())
        return label_ + ": the server's WebSocket stream ended inside a frame";
    return {};
}

LayeredCodec::LayeredCodec(std::unique_ptr<StreamCodec> transport,
                           std::unique_ptr<StreamCodec> protocol)
    : transport_(std::move(transport)), protocol_(std::move(protocol)) {}

void LayeredCodec::encode(std::string_view plain, std::string& out) {
    going_.clear();
    protocol_->encode(plain, going_);
    // Runs even when going_ is empty, so that a WebSocket transport still gets to send its waiting
    // pongs.
    transport_->encode(going_, out);
}

void LayeredCodec::finish(std::string& out) {
    going_.clear();
    // The protocol's closing bytes travel inside the transport, so they must be encoded before the
    // transport itself finishes.
    protocol_->finish(going_);
    if (!going_.empty())
        transport_->encode(going_, out);
    transport_->finish(out);
}

bool LayeredCodec::decode(std::string_view received, std::string& plain) {
    coming_.clear();
    if (!transport_->decode(received, coming_)) {
        // Lets error() ask the layer that failed.
        transport_failed_ = true;
        return false;
    }
    // A read may hold nothing for the protocol, such as a lone ping or part of a frame. It must
    // not count as the protocol's answer.
    if (coming_.empty())
        return true;
    protocol_received_ = true;
    return protocol_->decode(coming_, plain);
}

std::string LayeredCodec::error() const {
    return transport_failed_ ? transport_->error() : protocol_->error();
}

std::string LayeredCodec::end_of_stream_error(bool anything_received) const {
    auto transport_error = transport_->end_of_stream_error(anything_received);
    if (!transport_error.empty())
        return transport_error;
    // The protocol is judged by its own bytes: after nothing but pings, a vmess codec still
    // reports that the server never answered.
    return protocol_->end_of_stream_error(protocol_received_);
}

std::unique_ptr<StreamCodec> stack_codecs(std::unique_ptr<StreamCodec> transport,
                                          std::unique_ptr<StreamCodec> protocol) {
    if (!transport)
        return protocol;
    if (!protocol)
        return transport;
    return std::make_unique<LayeredCodec>(std::move(transport), std::move(protocol));
}

} // namespace vortan
