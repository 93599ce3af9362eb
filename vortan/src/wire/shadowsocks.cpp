/*
 * Seals and opens Shadowsocks AEAD traffic, as a stream of chunks or as single packets. Both begin
 * with a plain salt from which, with the master key, the session subkey is derived. In a stream
 * each chunk is a sealed two-byte length followed by a sealed payload, and ChunkReader must open
 * these pieces in the order ChunkWriter sealed them.
 */
#include "wire/shadowsocks.h"

#include <algorithm>

namespace vortan::wire::shadowsocks {

ChunkWriter::ChunkWriter(CipherKind kind, std::string_view master_key)
    : ChunkWriter(kind, master_key, random_bytes(key_size(kind))) {}

// The subkey is derived from salt_, not from the moved-from parameter, so salt_ must be declared
// before cipher_.
ChunkWriter::ChunkWriter(CipherKind kind, std::string_view master_key, std::string salt)
    : salt_(std::move(salt)), cipher_(kind, session_subkey(master_key, salt_), true) {}

void ChunkWriter::write(std::string_view plain, std::string& out) {
    // The salt leads the first write only, and goes out even when `plain` is empty.
    if (!salt_sent_) {
        out += salt_;
        salt_sent_ = true;
    }
    // Each chunk adds two length bytes and two tags. The count rounds up: one byte over two full
    // chunks gives three.
    out.reserve(out.size() + plain.size() +
                (plain.size() / max_chunk_payload + 1) * (2 + 2 * tag_size));
    while (!plain.empty()) {
        auto size = std::min(plain.size(), max_chunk_payload);
        const char length[2] = {static_cast<char>(size >> 8), static_cast<char>(size & 0xff)};
        cipher_.seal(std::string_view(length, 2), out);
        cipher_.seal(plain.substr(0, size), out);
        plain.remove_prefix(size);
    }
}

ChunkReader::ChunkReader(CipherKind kind, std::string_view master_key)
    : kind_(kind), master_key_(master_key) {}

bool ChunkReader::fail(std::string why) {
    error_ = std::move(why);
    pending_.clear();
    consumed_ = 0;
    return false;
}

// The stage follows from what is set: no cipher_ means the salt is due, no payload_size_ a length,
// otherwise a payload. A stage short of bytes waits for the next call.
bool ChunkReader::read(std::string_view sealed, std::string& plain) {
    if (!error_.empty())
        return false;
    if (consumed_ > 0 && consumed_ == pending_.size()) {
        pending_.clear();
        consumed_ = 0;
    }
    pending_.append(sealed);
    for (;;) {
        std::string_view available(pending_.data() + consumed_, pending_.size() - consumed_);
        if (!cipher_) {
            auto salt_size = key_size(kind_);
            if (available.size() < salt_size)
                break;
            cipher_.emplace(kind_, session_subkey(master_key_, available.substr(0, salt_size)),
                            false);
            consumed_ += salt_size;
        } else if (!payload_size_) {
            if (available.size() < 2 + tag_size)
                break;
            unsigned char length[2];
            if (!cipher_->open(available.substr(0, 2 + tag_size), reinterpret_cast<char*>(length)))
                return fail("a chunk length failed authentication (wrong password or cipher?)");
            auto size = static_cast<std::size_t>(length[0] << 8 | length[1]);
            if (size > max_chunk_payload)
                return fail("a chunk claims " + std::to_string(size) + " bytes, more than " +
                            std::to_string(max_chunk_payload));
            // Remembered across calls, so the length is not opened a second time while its payload
            // is still arriving.
            payload_size_ = size;
            consumed_ += 2 + tag_size;
        } else {
            auto frame = *payload_size_ + tag_size;
            if (available.size() < frame)
                break;
            // Opens straight into the end of `plain`; on failure the string is cut back, so no
            // unauthenticated bytes are left in it.
            auto start = plain.size();
            plain.resize(start + *payload_size_);
            if (!cipher_->open(available.substr(0, frame), plain.data() + start)) {
                plain.resize(start);
                return fail("a chunk failed authentication");
            }
            payload_size_.reset();
            consumed_ += frame;
        }
    }
    // Keep the buffer from growing: drop what is consumed once it is most of it.
    if (consumed_ > 0 && consumed_ * 2 >= pending_.size()) {
        // At this point no more bytes are moved than dropped: with 60 of 100 consumed, 40 shift
        // down.
        pending_.erase(0, consumed_);
        consumed_ = 0;
    }
    return true;
}

std::string seal_packet(CipherKind kind, std::string_view master_key, std::string_view plain) {
    // A fresh salt gives each packet its own subkey, so packets can be opened in any order.
    auto salt = random_bytes(key_size(kind));
    AeadCipher cipher(kind, session_subkey(master_key, salt), true);
    std::string out = salt;
    cipher.seal(plain, out);
    return out;
}

std::optional<std::string> open_packet(CipherKind kind, std::string_view master_key,
                                       std::string_view packet) {
    auto salt_size = key_size(kind);
    // An empty payload still needs salt and tag; this check also keeps the size subtraction below
    // from wrapping.
    if (packet.size() < salt_size + tag_size)
        return std::nullopt;
    AeadCipher cipher(kind, session_subkey(master_key, packet.substr(0, salt_size)), false);
    std::string plain(packet.size() - salt_size - tag_size, '\0');
    if (!cipher.open(packet.substr(salt_size), plain.data()))
        return std::nullopt;
    return plain;
}

} // namespace vortan::wire::shadowsocks
