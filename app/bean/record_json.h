#pragma once

// JSON mapping of the records.
//
//   nlohmann::json toJson(const T&)            one overload per record and enumeration
//   T fromJson<T>(const nlohmann::json&)       one specialization per record
//   QString writeRecordText(const T&)          pretty text, one space per level, UTF-8
//   T readRecordText<T>(const QByteArray&)     decode the text, then fromJson<T>
//
// Writing keeps every field, absent values as null. Reading is strict and all-or-nothing:
// any fault throws RecordMappingError whose message names the record path, the key and
// the problem, e.g. Config.mixed-port: expected an integer, got "abc".

#include "bean/config.h"
#include "bean/object_reader.h"
#include "bean/profile.h"
#include "bean/proxies.h"
#include "bean/stream_records.h"
#include "bean/type_enum.h"
#include "bean/vortan_for_me_config.h"

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace pelora {

template <typename E>
requires std::is_enum_v<E> nlohmann::json toJson(E value) {
    return std::string(enumName(value));
}

nlohmann::json toJson(const Tun& record);
nlohmann::json toJson(const Config& record);
nlohmann::json toJson(const SubUserinfo& record);
nlohmann::json toJson(const ProfileURL& record);
nlohmann::json toJson(const ProfileFile& record);
nlohmann::json toJson(const Profile& record);
nlohmann::json toJson(const VortanForMeConfig& record);
nlohmann::json toJson(const NetSpeed& record);
nlohmann::json toJson(const LogData& record);
nlohmann::json toJson(const History& record);
nlohmann::json toJson(const Group& record);
nlohmann::json toJson(const Proxy& record);
nlohmann::json toJson(const ProxyEntry& record);
nlohmann::json toJson(const Proxies& record);

template <typename T> T fromJson(const nlohmann::json& value);

template <> Tun fromJson<Tun>(const nlohmann::json& value);
template <> Config fromJson<Config>(const nlohmann::json& value);
template <> SubUserinfo fromJson<SubUserinfo>(const nlohmann::json& value);
template <> ProfileURL fromJson<ProfileURL>(const nlohmann::json& value);
template <> ProfileFile fromJson<ProfileFile>(const nlohmann::json& value);
// Chooses the kind by the "type" member: "URL" or "FILE"; anything else fails.
template <> Profile fromJson<Profile>(const nlohmann::json& value);
template <> VortanForMeConfig fromJson<VortanForMeConfig>(const nlohmann::json& value);
// An absent "up" or "down" reads as 0.
template <> NetSpeed fromJson<NetSpeed>(const nlohmann::json& value);
template <> LogData fromJson<LogData>(const nlohmann::json& value);
template <> History fromJson<History>(const nlohmann::json& value);
template <> Group fromJson<Group>(const nlohmann::json& value);
template <> Proxy fromJson<Proxy>(const nlohmann::json& value);
// The listing converter: a "type" naming a GroupType reads a Group, anything else a Proxy.
template <> ProxyEntry fromJson<ProxyEntry>(const nlohmann::json& value);
template <> Proxies fromJson<Proxies>(const nlohmann::json& value);

template <typename T> QString writeRecordText(const T& record) {
    return QString::fromStdString(toJson(record).dump(1));
}

// Throws RecordMappingError when the text is not JSON.
nlohmann::json parseRecordText(const QByteArray& text);

// Throws RecordMappingError when the text is not JSON or does not map to T.
template <typename T> T readRecordText(const QByteArray& text) {
    return fromJson<T>(parseRecordText(text));
}

} // namespace pelora
