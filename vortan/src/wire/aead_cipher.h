// Shadowsocks AEAD ciphers on OpenSSL's EVP interfaces: key derivation from the
// password, the per-salt subkey, and sealing/opening with a counting nonce.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vortan::wire::shadowsocks {

enum class CipherKind { Aes128Gcm, Aes256Gcm, Chacha20IetfPoly1305 };

// "aes-128-gcm", "aes-256-gcm", "chacha20-ietf-poly1305" (case-insensitive).
std::optional<CipherKind> cipher_from_name(std::string_view name);
std::size_t key_size(CipherKind kind); // also the salt size
inline constexpr std::size_t tag_size = 16;
inline constexpr std::size_t nonce_size = 12;

// The master key: MD5 chained over the password, as every server derives it.
std::string password_key(std::string_view password, std::size_t size);

// HKDF-SHA1 of the master key with the salt and "ss-subkey".
std::string session_subkey(std::string_view master_key, std::string_view salt);

std::string random_bytes(std::size_t size);

// One direction's AEAD: the key is set up once, the nonce (a little-endian
// counter from zero) advances after every seal or open.
class AeadCipher {
public:
    AeadCipher(CipherKind kind, std::string_view subkey, bool encrypt);
    ~AeadCipher();
    AeadCipher(AeadCipher&&) noexcept;
    AeadCipher& operator=(AeadCipher&&) noexcept;

    // Appends the ciphertext and its tag to `out`.
    void seal(std::string_view plain, std::string& out);
    // Writes plain.size() - tag_size bytes to `plain_out`; false when the tag
    // does not match (the input was not made with this key and nonce).
    bool open(std::string_view sealed, char* plain_out);

private:
    void advance_nonce();

    struct Context;
    std::unique_ptr<Context> context_;
    unsigned char nonce_[nonce_size] = {};
};

} // namespace vortan::wire::shadowsocks
