/*
 * Builds the two kinds of profile and reads the fields they share without the caller knowing which
 * kind a variant holds. The factories fill the records by position, so their argument order
 * follows the field order of the structs. The accessors visit the variant, and all but the type
 * accessor return a reference into it.
 */
#include "bean/profile.h"

namespace pelora {

// Texts are empty and the interval is 0, but the time is the moment of the call, so two empty
// beans need not compare equal.
ProfileURL ProfileURL::emptyBean() {
    return ProfileURL{{}, {}, QDateTime::currentDateTime(), {}, 0, std::nullopt};
}

ProfileURL ProfileURL::defaultBean(const QString& file, const QString& name, const QDateTime& time,
                                   const QString& url) {
    // Interval 0 and no user info are the starting values; the caller sets them afterwards if it
    // has them.
    return ProfileURL{file, name, time, url, 0, std::nullopt};
}

ProfileFile ProfileFile::emptyBean() {
    return ProfileFile{{}, {}, QDateTime::currentDateTime(), std::nullopt};
}

ProfileFile ProfileFile::defaultBean(const QString& file, const QString& name,
                                     const QDateTime& time) {
    return ProfileFile{file, name, time, std::nullopt};
}

// The result refers to the field inside the given variant, so it is valid only while that variant
// lives and keeps the same alternative. Passing a temporary leaves the reference dangling after
// the full expression.
const QString& profileFile(const Profile& profile) {
    // The explicit return type matters: with plain deduction the lambda would return a copy.
    return std::visit([](const auto& record) -> const QString& { return record.file; }, profile);
}

const QString& profileName(const Profile& profile) {
    return std::visit([](const auto& record) -> const QString& { return record.name; }, profile);
}

ProfileType profileType(const Profile& profile) {
    // The type is a static constant of each struct, so the held alternative alone decides the
    // answer.
    return std::visit([](const auto& record) { return record.type; }, profile);
}

const QDateTime& profileTime(const Profile& profile) {
    return std::visit([](const auto& record) -> const QDateTime& { return record.time; }, profile);
}

} // namespace pelora
