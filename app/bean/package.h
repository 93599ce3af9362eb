#pragma once

#include <QList>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace pelora {

// What a package gives, decoded from the text of its "content". Keys of another
// kind leave their field empty; the remaining keys of the service are ignored.
struct PackageContent {
    std::optional<QString> bandwidth;    // monthly traffic in gigabytes
    std::optional<QString> expire;       // duration in days
    std::optional<QString> contentExtra; // description with item markers

    static PackageContent fromJson(const nlohmann::json& value);
};

// One package for sale, read key by key: a key of another kind leaves its field empty.
struct PackageData {
    std::optional<qint64> id; // sent as "shopid" when buying
    std::optional<QString> name;
    std::optional<QString> price; // yuan, as decimal text
    std::optional<PackageContent> content;
    std::optional<qint64> autoRenew;
    std::optional<qint64> autoResetBandwidth;
    std::optional<qint64> status;

    // Throws when "content" is text that does not decode to a JSON object.
    static PackageData fromJson(const nlohmann::json& value);
};

// The answer of the package list.
struct ReqPackage {
    std::optional<qint64> ret; // 1 means success
    std::optional<QString> msg;
    std::optional<QList<PackageData>> data;

    // Throws when the answer is not a JSON object or a package cannot be read.
    static ReqPackage fromJson(const nlohmann::json& value);
};

} // namespace pelora
