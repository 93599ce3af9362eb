// The service's request readers (the form fields and parameters of every
// route): the input is a raw HTTP request sent to a running service with its
// SQLite store in a temporary folder.
#include "account_service.h"
#include "loopback_exchange.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

using namespace pelora::service;

namespace {

std::filesystem::path temporary_folder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "pelora-service-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder in " + pattern);
    return pattern;
}

std::uint16_t start_service() {
    ServiceOptions options;
    options.dataDir = temporary_folder() / "data";
    static AccountService service(options);
    service.start();
    return static_cast<std::uint16_t>(service.port());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::uint16_t port = start_service();
    pelora::fuzz::exchange_with_loopback(port, data, size);
    return 0;
}
