/*
 * Turns a cipher name and a password into authenticated encryption of successive messages. The
 * name picks a kind, the kind fixes the key size, the password is stretched to a master key of
 * that size, and the master key with a salt gives the subkey that an AeadCipher is built on. Each
 * AeadCipher then holds one OpenSSL context and one nonce counter, so both ends must seal and open
 * the same messages in the same order. OpenSSL failures throw, except in open, which reports them
 * as false.
 */
#include "wire/aead_cipher.h"

#include "ascii_case.h"
#include "wire/fetched_algorithms.h"

#include <algorithm>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <stdexcept>

namespace vortan::wire::shadowsocks {

namespace {

const EVP_CIPHER* evp_cipher(CipherKind kind) {
    switch (kind) {
    case CipherKind::Aes128Gcm:
        return fetched::aes_128_gcm();
    case CipherKind::Aes256Gcm:
        return fetched::aes_256_gcm();
    case CipherKind::Chacha20IetfPoly1305:
        return fetched::chacha20_poly1305();
    }
    // Only a value outside the enumeration gets here; every listed kind returns from the switch.
    return nullptr;
}

const unsigned char* bytes_of(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

[[noreturn]] void crypto_failure(const char* what) {
    throw std::runtime_error(std::string("OpenSSL failed to ") + what);
}

} // namespace

std::optional<CipherKind> cipher_from_name(std::string_view name) {
    std::string lower = ascii_lower(name);
    if (lower == "aes-128-gcm")
        return CipherKind::Aes128Gcm;
    if (lower == "aes-256-gcm")
        return CipherKind::Aes256Gcm;
    if (lower == "chacha20-ietf-poly1305")
        return CipherKind::Chacha20IetfPoly1305;
    return std::nullopt;
}

std::size_t key_size(CipherKind kind) {
    return kind == CipherKind::Aes128Gcm ? 16 : 32;
}

// Each round hashes the previous digest followed by the password and appends the 16-byte result. A
// size of 16 takes one round, 32 takes two, and the first round hashes the password alone.
std::string password_key(std::string_view password, std::size_t size) {
    std::string key;
    std::string previous;
    while (key.size() < size) {
        auto input = previous + std::string(password);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digest_size = 0;
        if (!EVP_Digest(input.data(), input.size(), digest, &digest_size, fetched::md5(), nullptr))
            crypto_failure("hash the password");
        previous.assign(reinterpret_cast<char*>(digest), digest_size);
        key += previous;
    }
    // Whole digests are appended, so a size that is not a multiple of 16 leaves a surplus to cut
    // off.
    key.resize(size);
    return key;
}

std::string session_subkey(std::string_view master_key, std::string_view salt) {
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr),
                                                          EVP_KDF_free);
    if (!kdf)
        crypto_failure("load HKDF");
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> context(EVP_KDF_CTX_new(kdf.get()),
                                                                      EVP_KDF_CTX_free);
    // OSSL_PARAM takes non-const pointers, hence the writable arrays here and the copies of the
    // key and salt below. The parameters only point at them, so they must outlive the derive call.
    static char digest[] = "SHA1";
    static char info[] = "ss-subkey";
    std::string key(master_key);
    std::string salt_copy(salt);
    // A length of 0 makes OpenSSL measure the digest name itself. The info text is passed by size,
    // less one to keep its terminating zero out of the derivation.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, key.data(), key.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt_copy.data(), salt_copy.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info, sizeof info - 1),
        OSSL_PARAM_construct_end(),
    };
    // The subkey is as long as the master key, so it fits the same cipher kind.
    std::string subkey(master_key.size(), '\0');
    if (!context || EVP_KDF_derive(context.get(), reinterpret_cast<unsigned char*>(subkey.data()),
                                   subkey.size(), params) != 1)
        crypto_failure("derive a subkey");
    return subkey;
}

std::string random_bytes(std::size_t size) {
    std::string out(size, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(size)) != 1)
        crypto_failure("make random bytes");
    return out;
}

struct AeadCipher::Context {
    // May be null when allocation fails; the AeadCipher constructor checks it before use.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~Context() { EVP_CIPHER_CTX_free(ctx); }
};

AeadCipher::AeadCipher(CipherKind kind, std::string_view subkey, bool encrypt)
    : context_(std::make_unique<Context>()) {
    if (!context_->ctx || EVP_CipherInit_ex(context_->ctx, evp_cipher(kind), nullptr,
                                            bytes_of(subkey), nullptr, encrypt ? 1 : 0) != 1)
        crypto_failure("set up the cipher");
}

// The destructor and moves are defined here, where Context is complete, because unique_ptr needs
// that to delete it.
AeadCipher::~AeadCipher() = default;

// Adds one with carry from the lowest byte: ff 00 becomes 00 01. The loop goes on only while a
// byte wraps to zero.
void AeadCipher::advance_nonce() {
    for (auto& byte : nonce_) {
        if (++byte != 0)
            break;
    }
}
AeadCipher::AeadCipher(AeadCipher&&) noexcept = default;
AeadCipher& AeadCipher::operator=(AeadCipher&&) noexcept = default;

void AeadCipher::seal(std::string_view plain, std::string& out) {
    auto* ctx = context_->ctx;
    auto start = out.size();
    // Growing the string may move its buffer, so the target pointer is taken afterwards, and
    // `plain` must not view into `out`.
    out.resize(start + plain.size() + tag_size);
    auto* target = reinterpret_cast<unsigned char*>(out.data() + start);
    int written = 0;
    int final_size = 0;
    // Only the nonce is given; the null cipher and key keep those set by the constructor.
    if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce_, 1) != 1 ||
        EVP_CipherUpdate(ctx, target, &written, bytes_of(plain), static_cast<int>(plain.size())) !=
            1 ||
        EVP_CipherFinal_ex(ctx, target + written, &final_size) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, tag_size, target + plain.size()) != 1)
        crypto_failure("encrypt");
    advance_nonce();
}

bool AeadCipher::open(std::string_view sealed, char* plain_out) {
    // Input too short to hold a tag is refused before the nonce moves.
    if (sealed.size() < tag_size)
        return false;
    auto* ctx = context_->ctx;
    auto size = sealed.size() - tag_size;
    std::string tag(sealed.substr(size));
    auto* target = reinterpret_cast<unsigned char*>(plain_out);
    int written = 0;
    int final_size = 0;
    // Plaintext is written before the final step checks the tag, so the caller must discard
    // `plain_out` when the result is false.
    bool ok =
        EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce_, 0) == 1 &&
        EVP_CipherUpdate(ctx, target, &written, bytes_of(sealed), static_cast<int>(size)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, tag_size, tag.data()) == 1 &&
        EVP_CipherFinal_ex(ctx, target + written, &final_size) == 1;
    // The counter moves on even after a failed open.
    advance_nonce();
    return ok;
}

} // namespace vortan::wire::shadowsocks
