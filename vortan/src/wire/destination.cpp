#include "wire/destination.h"

namespace vortan {

std::string Destination::text() const {
    if (host.find(':') != std::string::npos)
        return "[" + host + "]:" + std::to_string(port);
    return host + ":" + std::to_string(port);
}

} // namespace vortan
