#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

namespace pelora {

// A JSON value that does not read as the record expected; the message names the
// path and the key, e.g. "Config.mixed-port: expected an integer, got \"abc\"".
class RecordMappingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A short rendering of an offending value for error messages.
std::string shownJson(const nlohmann::json& value);
[[noreturn]] void failAt(const std::string& where, const std::string& problem);
[[noreturn]] void wrongKindAt(const std::string& where, const char* expected,
                              const nlohmann::json& value);
// A JSON string as text; anything else fails at `where`.
QString readText(const nlohmann::json& value, const std::string& where);

// The one JSON reader: looks up the members of one JSON object that stands for
// the record at `path`; every read names where it failed.
class ObjectReader {
public:
    ObjectReader(const nlohmann::json& value, std::string path)
        : _object(value), _path(std::move(path)) {
        if (!_object.is_object())
            wrongKindAt(_path, "an object", _object);
    }

    template <typename Read>
    auto required(const char* key, Read read) const
        -> decltype(read(nlohmann::json(), std::string())) {
        const std::string where = _path + "." + key;
        const auto it = _object.find(key);
        if (it == _object.end())
            failAt(where, "missing");
        if (it->is_null())
            failAt(where, "required, got null");
        return read(*it, where);
    }

    template <typename Read>
    auto optional(const char* key, Read read) const
        -> std::optional<decltype(read(nlohmann::json(), std::string()))> {
        const auto it = _object.find(key);
        if (it == _object.end() || it->is_null())
            return std::nullopt;
        return read(*it, _path + "." + key);
    }

    const nlohmann::json* member(const char* key) const {
        const auto it = _object.find(key);
        return it == _object.end() ? nullptr : &*it;
    }

    const std::string& path() const { return _path; }

private:
    const nlohmann::json& _object;
    std::string _path;
};

} // namespace pelora
