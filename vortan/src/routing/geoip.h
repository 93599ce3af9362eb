// Country lookups in a MaxMind DB file (Country.mmdb).
#pragma once

#include <memory>
#include <optional>
#include <string>

struct MMDB_s;

namespace vortan {

class GeoIpDatabase {
public:
    // Null when the file cannot be opened as a database.
    static std::shared_ptr<GeoIpDatabase> open(const std::string& path, std::string* why = nullptr);
    ~GeoIpDatabase();
    GeoIpDatabase(const GeoIpDatabase&) = delete;
    GeoIpDatabase& operator=(const GeoIpDatabase&) = delete;

    // The ISO country code of an address in text form, upper case.
    std::optional<std::string> country(const std::string& address) const;
    // Whether a lookup of a sample address runs without an error.
    bool answers_lookup() const;

private:
    explicit GeoIpDatabase(std::unique_ptr<MMDB_s> db);
    std::unique_ptr<MMDB_s> db_;
};

} // namespace vortan
