/*
 * Hands out OpenSSL algorithms by fetching each on first use and keeping the pointer in a
 * function-local static. The callers share that one object and must not free it. A failed fetch
 * throws instead of returning null.
 */
#include "wire/fetched_algorithms.h"

#include <stdexcept>
#include <string>

namespace vortan::wire::fetched {

namespace {

// Kept for the life of the process: the static holds it, so it is never a leak.
const EVP_MD* digest(const char* name) {
    if (auto* md = EVP_MD_fetch(nullptr, name, nullptr))
        return md;
    throw std::runtime_error(std::string("OpenSSL offers no ") + name);
}

const EVP_CIPHER* cipher(const char* name) {
    if (auto* found = EVP_CIPHER_fetch(nullptr, name, nullptr))
        return found;
    throw std::runtime_error(std::string("OpenSSL offers no ") + name);
}

} // namespace

const EVP_MD* sha256() {
    // C++ runs this initialisation once even when threads race for it. If the fetch throws, the
    // static stays unset and the next call tries again. The getters below work the same way.
    static const EVP_MD* md = digest("SHA256");
    return md;
}

const EVP_MD* md5() {
    static const EVP_MD* md = digest("MD5");
    return md;
}

const EVP_MD* shake128() {
    static const EVP_MD* md = digest("SHAKE128");
    return md;
}

const EVP_CIPHER* aes_128_gcm() {
    static const EVP_CIPHER* found = cipher("AES-128-GCM");
    return found;
}

const EVP_CIPHER* aes_256_gcm() {
    static const EVP_CIPHER* found = cipher("AES-256-GCM");
    return found;
}

const EVP_CIPHER* chacha20_poly1305() {
    static const EVP_CIPHER* found = cipher("ChaCha20-Poly1305");
    return found;
}

const EVP_CIPHER* aes_128_ecb() {
    static const EVP_CIPHER* found = cipher("AES-128-ECB");
    return found;
}

} // namespace vortan::wire::fetched
