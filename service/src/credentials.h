#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelora::service {

// Salted PBKDF2-HMAC-SHA256 in the form "pbkdf2-sha256$ITERATIONS$SALT$HASH" (hex).
std::string hashPassword(std::string_view password);
bool verifyPassword(std::string_view password, std::string_view stored);

// Hex text of `bytes` random bytes from the system's cryptographic generator.
std::string randomHex(std::size_t bytes);

// A random (version 4) UUID in its 36-character form.
std::string randomUuid();

// Tokens are stored only as their SHA-256, so a copy of the database grants no sessions.
std::string sha256Hex(std::string_view text);

} // namespace pelora::service
