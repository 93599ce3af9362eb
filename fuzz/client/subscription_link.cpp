// Links of the program's URL scheme as the browser hands them over: the input
// is the link, taken as it comes and once more behind the scheme and host that
// reach the import, so that the query reader is reached every time.
#include "pages/index/subscription_link.h"

#include <cstdint>
#include <cstdlib>

using namespace pelora;

namespace {

void read(const QString& link) {
    const SubscriptionLink read = readSubscriptionLink(link);
    // Only a subscription carries a URL and a name ("url=" alone is one, with an
    // empty URL that the download then refuses).
    if (read.kind != SubscriptionLink::Kind::Subscription &&
        (!read.url.isEmpty() || !read.name.isEmpty()))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    read(text);
    read(QStringLiteral("pelora://install-config?") + text);
    return 0;
}
