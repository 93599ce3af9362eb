/*
 * Holds a profile as one of two plain structs in a variant, with free functions for the fields
 * both kinds share. Those functions use the same member names in both structs, so file, name, time
 * and type must exist in each alternative. The structs are aggregates filled by position, which
 * makes the order of their fields part of the contract. A default-constructed variant holds the
 * URL kind, its first alternative.
 */
#pragma once

#include "bean/subscription_userinfo.h"
#include "bean/type_enum.h"

#include <QDateTime>
#include <QString>
#include <optional>
#include <variant>

namespace pelora {

// A profile downloaded from a subscription URL.
struct ProfileURL {
    QString file{};
    QString name{};
    QDateTime time{};
    QString url{};
    qint64 interval = 0;
    // Stays empty when no traffic information is known, which differs from present information
    // whose counters are empty.
    std::optional<SubUserinfo> userinfo{};

    // Static, so it takes no room in the record, cannot disagree with the struct and plays no part
    // in the comparison.
    static constexpr ProfileType type = ProfileType::URL;

    static ProfileURL emptyBean();
    static ProfileURL defaultBean(const QString& file, const QString& name, const QDateTime& time,
                                  const QString& url);

    // Compares field by field, including time and userinfo.
    bool operator==(const ProfileURL&) const = default;
};

// A profile taken from a local file; only ever read from cfm.json.
struct ProfileFile {
    QString file{};
    QString name{};
    QDateTime time{};
    std::optional<QString> path{};

    static constexpr ProfileType type = ProfileType::FILE;

    static ProfileFile emptyBean();
    static ProfileFile defaultBean(const QString& file, const QString& name, const QDateTime& time);

    bool operator==(const ProfileFile&) const = default;
};

using Profile = std::variant<ProfileURL, ProfileFile>;

// The references returned here point into the argument, so keep the variant alive while using
// them.
const QString& profileFile(const Profile& profile);
const QString& profileName(const Profile& profile);
ProfileType profileType(const Profile& profile);
const QDateTime& profileTime(const Profile& profile);

} // namespace pelora
