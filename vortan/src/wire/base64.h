// Base64 as HTTP headers carry it: WebSocket keys, obfs keys, Basic credentials
// and early data.
#pragma once

#include <string>
#include <string_view>

namespace vortan::wire {

// Padded, with '+' and '/'.
std::string base64(std::string_view bytes);

// Unpadded, with '-' and '_'.
std::string base64url(std::string_view bytes);

} // namespace vortan::wire
