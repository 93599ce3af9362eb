// The Shadowsocks AEAD formats: a TCP stream is a salt followed by chunks of
// [sealed 2-byte length][sealed payload]; a UDP packet is a salt and one sealed
// payload. The first payload of a stream, and every UDP payload, starts with the
// destination in SOCKS5 address form.
#pragma once

#include "wire/aead_cipher.h"

#include <optional>
#include <string>
#include <string_view>

namespace vortan::wire::shadowsocks {

inline constexpr std::size_t max_chunk_payload = 0x3FFF;

class ChunkWriter {
public:
    // A fresh random salt.
    ChunkWriter(CipherKind kind, std::string_view master_key);
    ChunkWriter(CipherKind kind, std::string_view master_key, std::string salt);

    // Appends to `out` the salt (before the first chunk) and the chunks holding `plain`.
    void write(std::string_view plain, std::string& out);

private:
    std::string salt_;
    bool salt_sent_ = false;
    AeadCipher cipher_;
};

class ChunkReader {
public:
    ChunkReader(CipherKind kind, std::string_view master_key);

    // Takes all of `sealed` and appends the plain text of every chunk it completes
    // to `plain`. False once a chunk fails (a tag that does not match, a length
    // beyond the limit); nothing of that chunk is handed out, and the reader stays failed.
    bool read(std::string_view sealed, std::string& plain);
    // A partial salt or chunk is held: the stream ending now means it was cut short.
    bool mid_chunk() const { return pending_.size() > consumed_; }
    const std::string& error() const { return error_; }

private:
    bool fail(std::string why);

    CipherKind kind_;
    std::string master_key_;
    std::optional<AeadCipher> cipher_;
    std::string pending_;
    std::size_t consumed_ = 0;
    std::optional<std::size_t> payload_size_; // set between a length and its payload
    std::string error_;
};

std::string seal_packet(CipherKind kind, std::string_view master_key, std::string_view plain);
// Nothing when the packet is too short or its tag does not match.
std::optional<std::string> open_packet(CipherKind kind, std::string_view master_key,
                                       std::string_view packet);

} // namespace vortan::wire::shadowsocks
