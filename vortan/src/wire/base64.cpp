/*
 * Encodes bytes with OpenSSL's block encoder, and derives the URL form from that result by
 * swapping two characters and dropping the padding.
 */
#include "wire/base64.h"

#include <openssl/evp.h>

namespace vortan::wire {

std::string base64(std::string_view bytes) {
    // Four characters per started group of three, plus one for the zero EVP_EncodeBlock appends: 5
    // bytes need 8 + 1. The resize below drops it.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    auto written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                   reinterpret_cast<const unsigned char*>(bytes.data()),
                                   static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(written));
    return text;
}

std::string base64url(std::string_view bytes) {
    auto text = base64(bytes);
    for (auto& c : text) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    return text;
}

} // namespace vortan::wire
