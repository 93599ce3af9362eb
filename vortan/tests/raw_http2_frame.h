// HTTP/2 frames written byte by byte, not with the writer under test, so a
// fault in the writer cannot hide the same fault in the reader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vortan::testing {

inline std::string raw_frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                             std::string_view payload) {
    std::string out;
    out.push_back(static_cast<char>(payload.size() >> 16));
    out.push_back(static_cast<char>(payload.size() >> 8));
    out.push_back(static_cast<char>(payload.size()));
    out.push_back(static_cast<char>(type));
    out.push_back(static_cast<char>(flags));
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>(stream >> shift));
    out.append(payload);
    return out;
}

} // namespace vortan::testing
