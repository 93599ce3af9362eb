#pragma once

#include <cstddef>

namespace pelora::service {

// The GeoIP country database, generated at build time by tools/make_country_mmdb.pl.
extern const unsigned char country_mmdb[];
extern const std::size_t country_mmdb_size;

} // namespace pelora::service
