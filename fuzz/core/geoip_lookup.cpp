// The GeoIP lookup with a database file that may be corrupt: the input is the
// file; when it opens, addresses of both families are looked up.
#include "routing/geoip.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace vortan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto path = std::filesystem::temp_directory_path() /
                             ("vortan-fuzz-" + std::to_string(getpid()) + ".mmdb");
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    auto database = GeoIpDatabase::open(path.string());
    if (!database)
        return 0;
    database->answers_lookup();
    for (const char* address : {"1.1.1.1", "8.8.8.8", "127.0.0.1", "::1", "2001:db8::1",
                                "::ffff:10.0.0.1", "not an address"})
        database->country(address);
    return 0;
}
