/*
 * Makes and checks password hashes, and supplies random identifiers and token digests, on top of
 * OpenSSL. hashPassword writes the scheme, iteration count, salt and key into one string, and
 * verifyPassword takes them from there to derive the key again. Malformed stored text counts as a
 * failed match, while a failure inside OpenSSL throws.
 */
#include "credentials.h"

#include <charconv>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <stdexcept>
#include <vector>

namespace pelora::service {

namespace {

constexpr int kIterations = 100000;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
constexpr std::string_view kScheme = "pbkdf2-sha256";

std::string toHex(const unsigned char* data, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        hex.push_back(digits[data[i] >> 4]);
        hex.push_back(digits[data[i] & 0x0f]);
    }
    return hex;
}

// Reads two digits per byte, so "7f" becomes 127. Odd lengths and non-hex characters fail, but
// empty text succeeds with an empty result, which callers must handle. On failure `out` may be
// partly filled.
bool fromHex(std::string_view hex, std::vector<unsigned char>& out) {
    if (hex.size() % 2 != 0)
        return false;
    out.resize(hex.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto [ptr, ec] = std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, out[i], 16);
        if (ec != std::errc{} || ptr != hex.data() + 2 * i + 2)
            return false;
    }
    return true;
}

std::vector<unsigned char> derive(std::string_view password, const std::vector<unsigned char>& salt,
                                  int iterations, std::size_t length) {
    std::vector<unsigned char> key(length);
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(),
                          static_cast<int>(key.size()), key.data()) != 1)
        throw std::runtime_error("PBKDF2 key derivation failed");
    return key;
}

std::vector<unsigned char> randomBytes(std::size_t count) {
    std::vector<unsigned char> bytes(count);
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw std::runtime_error("the system random generator failed");
    return bytes;
}

} // namespace

std::string randomHex(std::size_t bytes) {
    const auto data = randomBytes(bytes);
    return toHex(data.data(), data.size());
}

std::string randomUuid() {
    auto data = randomBytes(16);
    // Only the top bits are replaced: 0xab in byte 6 becomes 0x4b, and 0xff in byte 8 becomes
    // 0xbf.
    data[6] = static_cast<unsigned char>((data[6] & 0x0f) | 0x40); // version 4
    data[8] = static_cast<unsigned char>((data[8] & 0x3f) | 0x80); // RFC 4122 variant
    const std::string hex = toHex(data.data(), data.size());
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20);
}

std::string hashPassword(std::string_view password) {
    // A fresh salt each time means equal passwords give different strings, so a hash can be
    // checked only through verifyPassword, not by comparing strings.
    const auto salt = randomBytes(kSaltBytes);
    const auto key = derive(password, salt, kIterations, kHashBytes);
    return std::string(kScheme) + "$" + std::to_string(kIterations) + "$" +
           toHex(salt.data(), salt.size()) + "$" + toHex(key.data(), key.size());
}

bool verifyPassword(std::string_view password, std::string_view stored) {
    const auto first = stored.find('$');
    const auto second = stored.find('$', first + 1);
    const auto third = stored.find('$', second + 1);
    // After a failed find, npos + 1 wraps to 0 and the next search starts over, so the positions
    // mean nothing until all three are tested here.
    if (first == std::string_view::npos || second == std::string_view::npos ||
        third == std::string_view::npos || stored.substr(0, first) != kScheme)
        return false;
    int iterations = 0;
    const auto iterText = stored.substr(first + 1, second - first - 1);
    auto [ptr, ec] =
        std::from_chars(iterText.data(), iterText.data() + iterText.size(), iterations);
    std::vector<unsigned char> salt;
    std::vector<unsigned char> expected;
    // An empty hash must be refused: comparing zero bytes would report a match for any password.
    if (ec != std::errc{} || ptr != iterText.data() + iterText.size() || iterations < 1 ||
        !fromHex(stored.substr(second + 1, third - second - 1), salt) ||
        !fromHex(stored.substr(third + 1), expected) || expected.empty())
        return false;
    // Uses the stored iteration count and length, not the constants above, so raising kIterations
    // leaves existing hashes valid.
    const auto actual = derive(password, salt, iterations, expected.size());
    // Takes the same time wherever the first difference lies, so timing does not tell how much of
    // the key matched.
    return CRYPTO_memcmp(actual.data(), expected.data(), expected.size()) == 0;
}

// Unsalted, so the same text always gives the same 64 digits and can be looked up by them.
std::string sha256Hex(std::string_view text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return toHex(digest, sizeof digest);
}

} // namespace pelora::service
