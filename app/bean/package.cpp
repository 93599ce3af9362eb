/*
 * Reads the package list answer and the packages in it from parsed JSON. The list reader checks
 * that it was given an object, then builds each package through the package reader, which decodes
 * the nested content text through the content reader. Two lenient lookups supply the plain fields,
 * so a missing key or a value of another kind leaves that field empty. A value that should be an
 * object and is not ends the whole read with an exception.
 */
#include "bean/package.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace pelora {

namespace {

// The kind check comes before the get, since nlohmann throws when a string is requested from
// another kind. A price sent as the number 10 therefore comes out empty, not as "10".
std::optional<QString> textAt(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

std::optional<qint64> integerAt(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer())
        return std::nullopt;
    // nlohmann counts unsigned numbers as integers too, so a value past the signed range is
    // dropped here before the conversion could wrap it. 9223372036854775808, one above INT64_MAX,
    // gives an empty field.
    if (found->is_number_unsigned() && found->get<std::uint64_t>() > std::uint64_t(INT64_MAX))
        return std::nullopt;
    return found->get<qint64>();
}

// Without this check an array or a number would pass as a record with every field empty, because
// find() on a value that is not an object returns end().
void requireObject(const nlohmann::json& value, const char* what) {
    if (!value.is_object())
        throw std::invalid_argument(std::string(what) + " is not a JSON object");
}

} // namespace

PackageContent PackageContent::fromJson(const nlohmann::json& value) {
    requireObject(value, "package content");
    return PackageContent{textAt(value, "bandwidth"), textAt(value, "expire"),
                          textAt(value, "content_extra")};
}

PackageData PackageData::fromJson(const nlohmann::json& value) {
    requireObject(value, "package");
    PackageData package;
    package.id = integerAt(value, "id");
    package.name = textAt(value, "name");
    package.price = textAt(value, "price");
    // The content arrives as JSON written inside a string, so it is parsed a second time. Text
    // that is not JSON throws nlohmann's parse error and text such as "[]" throws
    // std::invalid_argument; a missing or non-text value leaves content empty.
    if (const std::optional<QString> content = textAt(value, "content")) {
        const nlohmann::json decoded = nlohmann::json::parse(content->toStdString());
        package.content = PackageContent::fromJson(decoded);
    }
    package.autoRenew = integerAt(value, "auto_renew");
    package.autoResetBandwidth = integerAt(value, "auto_reset_bandwidth");
    package.status = integerAt(value, "status");
    return package;
}

ReqPackage ReqPackage::fromJson(const nlohmann::json& value) {
    requireObject(value, "package list");
    ReqPackage answer;
    answer.ret = integerAt(value, "ret");
    answer.msg = textAt(value, "msg");
    // An absent or non-array "data" leaves the field empty, while an empty array gives a present
    // list with no packages. One package that throws discards the whole answer.
    if (const auto data = value.find("data"); data != value.end() && data->is_array()) {
        QList<PackageData> packages;
        packages.reserve(qsizetype(data->size()));
        for (const nlohmann::json& item : *data)
            packages.append(PackageData::fromJson(item));
        answer.data = std::move(packages);
    }
    return answer;
}

} // namespace pelora
