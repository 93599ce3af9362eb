#include "bean/package.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace pelora {

namespace {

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
    if (found->is_number_unsigned() && found->get<std::uint64_t>() > std::uint64_t(INT64_MAX))
        return std::nullopt;
    return found->get<qint64>();
}

void requireObject(const nlohmann::json& json, const char* what) {
    if (!json.is_object())
        throw std::invalid_argument(std::string(what) + " is not a JSON object");
}

} // namespace

PackageContent PackageContent::fromJson(const nlohmann::json& json) {
    requireObject(json, "package content");
    return PackageContent{textAt(json, "bandwidth"), textAt(json, "expire"),
                          textAt(json, "content_extra")};
}

PackageData PackageData::fromJson(const nlohmann::json& json) {
    requireObject(json, "package");
    PackageData package;
    package.id = integerAt(json, "id");
    package.name = textAt(json, "name");
    package.price = textAt(json, "price");
    if (const std::optional<QString> content = textAt(json, "content")) {
        const nlohmann::json decoded = nlohmann::json::parse(content->toStdString());
        package.content = PackageContent::fromJson(decoded);
    }
    package.autoRenew = integerAt(json, "auto_renew");
    package.autoResetBandwidth = integerAt(json, "auto_reset_bandwidth");
    package.status = integerAt(json, "status");
    return package;
}

ReqPackage ReqPackage::fromJson(const nlohmann::json& json) {
    requireObject(json, "package list");
    ReqPackage answer;
    answer.ret = integerAt(json, "ret");
    answer.msg = textAt(json, "msg");
    if (const auto data = json.find("data"); data != json.end() && data->is_array()) {
        QList<PackageData> packages;
        packages.reserve(qsizetype(data->size()));
        for (const nlohmann::json& item : *data)
            packages.append(PackageData::fromJson(item));
        answer.data = std::move(packages);
    }
    return answer;
}

} // namespace pelora
