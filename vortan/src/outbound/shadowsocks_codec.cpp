/*
 * Turns plain bytes into an ss node's chunks and back, naming the node in each failure. The
 * opening goes through the same writer as later data, so it must be made before the first encode.
 */
#include "outbound/shadowsocks_codec.h"

#include "outbound/outbound.h"
#include "wire/socks5.h"

namespace vortan {

namespace ss = wire::shadowsocks;

// The key is declared before the writer and reader, so it is ready when they are built from it.
ShadowsocksCodec::ShadowsocksCodec(const NodeSpec& node)
    : label_(node_label(node)),
      master_key_(ss::password_key(node.password.value_or(""), ss::key_size(node.cipher))),
      writer_(node.cipher, master_key_), reader_(node.cipher, master_key_) {}

std::string ShadowsocksCodec::opening(const Destination& destination) {
    auto address = wire::socks5::encode_address(destination);
    // Checked before the writer is used, so a refused name leaves its state untouched.
    if (!address)
        throw OutboundError(OutboundFailure::General, label_ + ": the host name of " +
                                                          destination.text() +
                                                          " is longer than 255 bytes");
    std::string out;
    writer_.write(*address, out);
    return out;
}

void ShadowsocksCodec::encode(std::string_view plain, std::string& out) {
    writer_.write(plain, out);
}

bool ShadowsocksCodec::decode(std::string_view received, std::string& plain) {
    return reader_.read(received, plain);
}

std::string ShadowsocksCodec::error() const {
    return label_ + ": " + reader_.error() + "; the connection is closed";
}

std::string ShadowsocksCodec::end_of_stream_error(bool anything_received) const {
    if (reader_.mid_chunk())
        return label_ + ": the server's stream ended inside a chunk";
    if (!anything_received)
        return label_ + " closed the connection without answering (is the password or cipher "
                        "wrong?)";
    // The stream ended between chunks after some bytes had come, which is a normal close.
    return {};
}

} // namespace vortan
