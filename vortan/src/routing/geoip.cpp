/*
 * Opens a database file through libmaxminddb and answers country lookups from it; open() is the
 * way to get an object, so a GeoIpDatabase holds a handle that opened successfully.
 */
#include "routing/geoip.h"

#include <maxminddb.h>

namespace vortan {

GeoIpDatabase::GeoIpDatabase(std::unique_ptr<MMDB_s> db) : db_(std::move(db)) {}

GeoIpDatabase::~GeoIpDatabase() {
    // Releases what MMDB_open acquired inside the struct; the unique_ptr afterwards frees the
    // struct itself.
    MMDB_close(db_.get());
}

std::shared_ptr<GeoIpDatabase> GeoIpDatabase::open(const std::string& path, std::string* why) {
    auto db = std::make_unique<MMDB_s>();
    int status = MMDB_open(path.c_str(), MMDB_MODE_MMAP, db.get());
    if (status != MMDB_SUCCESS) {
        if (why)
            *why = std::string(MMDB_strerror(status));
        return nullptr;
    }
    return std::shared_ptr<GeoIpDatabase>(new GeoIpDatabase(std::move(db)));
}

std::optional<std::string> GeoIpDatabase::country(const std::string& address) const {
    int gai_error = 0;
    int mmdb_error = MMDB_SUCCESS;
    auto result = MMDB_lookup_string(db_.get(), address.c_str(), &gai_error, &mmdb_error);
    // An unparsable address, a database error and an address without an entry all give the same
    // empty result.
    if (gai_error != 0 || mmdb_error != MMDB_SUCCESS || !result.found_entry)
        return std::nullopt;
    MMDB_entry_data_s data;
    int status = MMDB_get_value(&result.entry, &data, "country", "iso_code", nullptr);
    if (status != MMDB_SUCCESS || !data.has_data || data.type != MMDB_DATA_TYPE_UTF8_STRING)
        return std::nullopt;
    // The library's string is not null-terminated, so its length has to be passed along.
    return std::string(data.utf8_string, data.data_size);
}

bool GeoIpDatabase::answers_lookup() const {
    int gai_error = 0;
    int mmdb_error = MMDB_SUCCESS;
    MMDB_lookup_string(db_.get(), "8.8.8.8", &gai_error, &mmdb_error);
    return gai_error == 0 && mmdb_error == MMDB_SUCCESS;
}

} // namespace vortan
