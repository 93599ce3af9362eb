// A node's HTTP/2 transport: one connection per proxied connection, carrying
// one PUT request whose body is the client's bytes and whose response body is
// the server's. The client opens its own windows to the largest size at once
// and tops them up long before they run out; what it sends waits for the
// server's windows, and the server's settings and pings are answered.
#pragma once

#include "outbound/stream_codec.h"
#include "wire/hpack.h"
#include "wire/http2.h"

#include <cstdint>
#include <string>

namespace vortan {

class Http2Codec : public StreamCodec {
public:
    Http2Codec(std::string label, std::string path);

    // What the client sends before any data: the preface, its settings and
    // windows, and the request's headers.
    static std::string first_flight(const std::string& authority, const std::string& path);

    void encode(std::string_view plain, std::string& out) override;
    void finish(std::string& out) override;
    bool decode(std::string_view received, std::string& plain) override;
    std::string error() const override;
    std::string end_of_stream_error(bool anything_received) const override;
    bool output_waiting() const override;
    void take_output(std::string& out) override;
    bool holding() const override { return held_.size() > held_offset_ || finish_held_; }
    bool ended() const override { return ended_; }
    bool ends_in_band() const override { return true; }

private:
    bool fail(std::string why);
    bool take(const wire::http2::Frame& frame, std::string& plain);
    bool take_settings(std::string_view payload);
    bool take_headers(const wire::http2::Frame& frame);
    // Moves held data into DATA frames as far as the server's windows allow.
    void release(std::string& out);

    std::string label_;
    std::string path_;
    wire::http2::FrameReader reader_;
    wire::hpack::Decoder headers_;
    std::string replies_; // frames answering the server, not sent yet
    std::string held_;    // data waiting for the server's windows
    std::size_t held_offset_ = 0;
    bool finish_held_ = false; // the end of the request waits behind held data
    bool finished_ = false;
    // The server's windows for what the client sends; a smaller initial
    // window in its settings may take the stream's below zero.
    std::int64_t connection_window_ = wire::http2::default_window;
    std::int64_t stream_window_ = wire::http2::default_window;
    std::uint32_t initial_window_ = wire::http2::default_window;
    std::uint32_t max_frame_size_ = wire::http2::default_max_frame_size;
    std::uint64_t received_unacknowledged_ = 0; // data bytes not yet given back by WINDOW_UPDATE
    bool answered_ = false;                     // the response's headers came with status 200
    bool ended_ = false;                        // the server ended the stream
    bool reset_ = false;                        // the server asked for no more of the request
    std::string error_;
};

} // namespace vortan
