// The mixed port's first bytes (HTTP request line and headers, SOCKS5 greeting
// and request): the input goes to a real mixed port over loopback and the answer
// is read until the core closes. Every connection is routed to REJECT.
#include "fuzz_core.h"
#include "loopback_exchange.h"

#include <cstdint>

using namespace vortan;

namespace {

std::uint16_t open_mixed_port() {
    static fuzz::FuzzCore core("mixed-port: " + std::to_string(fuzz::free_loopback_port()) + "\n");
    return static_cast<std::uint16_t>(core.core().bound_port("mixed"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::uint16_t port = open_mixed_port();
    pelora::fuzz::exchange_with_loopback(port, data, size);
    return 0;
}
