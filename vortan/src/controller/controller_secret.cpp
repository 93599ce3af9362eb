#include "controller/controller_secret.h"

#include "ascii_case.h"

#include <array>
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <yaml-cpp/yaml.h>

namespace vortan {

namespace {

using Digest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

// Comparing digests hides the secret's length as well as where a guess goes wrong.
Digest digest_of(std::string_view text) {
    Digest digest{};
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
    return digest;
}

} // namespace

std::string read_controller_secret(const std::filesystem::path& path) {
    try {
        auto root = YAML::LoadFile(path.string());
        auto secret = root.IsMap() ? root["secret"] : YAML::Node();
        if (secret.IsScalar())
            return secret.Scalar();
    } catch (const YAML::Exception&) {
        // Read again, with its errors reported, when the service starts.
    }
    return {};
}

bool bearer_matches(std::string_view authorization, std::string_view secret) {
    constexpr std::string_view scheme = "Bearer ";
    if (authorization.size() < scheme.size() ||
        !ascii_iequals(authorization.substr(0, scheme.size()), scheme))
        return false;
    auto token = authorization.substr(scheme.size());
    auto expected = digest_of(secret);
    auto offered = digest_of(token);
    return CRYPTO_memcmp(expected.data(), offered.data(), expected.size()) == 0;
}

} // namespace vortan
