// The subscription's headers: the input is a header value, read as
// Content-Disposition and as subscription-userinfo.
#include "bean/subscription_userinfo.h"
#include "source/content_disposition.h"

#include <cstdint>
#include <stdexcept>

using namespace pelora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray value(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        contentDispositionFileName(value);
    } catch (const std::runtime_error&) {
    }
    try {
        SubUserinfo::formHString(QString::fromUtf8(value));
    } catch (const std::runtime_error&) {
    }
    return 0;
}
