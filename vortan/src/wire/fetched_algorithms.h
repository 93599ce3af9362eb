#pragma once

#include <openssl/evp.h>

// Algorithms fetched once for the process. OpenSSL 3 looks a getter such as
// EVP_sha256() up again, behind a lock, every time a context is set up with it;
// protocols that set up a dozen contexts per connection feel that.
namespace vortan::wire::fetched {

const EVP_MD* sha256();
const EVP_MD* md5();
const EVP_MD* shake128();
const EVP_CIPHER* aes_128_gcm();
const EVP_CIPHER* aes_256_gcm();
const EVP_CIPHER* chacha20_poly1305();
const EVP_CIPHER* aes_128_ecb();

} // namespace vortan::wire::fetched
