/*
 * Converts the application's records to and from JSON. Reading starts at a fromJson
 * specialization, which passes the record's name to a readRecord specialization; nested readers
 * extend that name into a path, so an error tells exactly where it arose. The first fault throws,
 * so no partly read record gets out. Writing goes through overloaded toJson functions that build
 * the same keys, with absent values as null. A key must be spelled alike in the reader and the
 * writer of a record, or it is lost on a round trip.
 */
#include "bean/record_json.h"

#include "bean/date_time_text.h"

#include <cmath>
#include <limits>

namespace pelora {

using nlohmann::json;

namespace {

std::string toStd(const QString& text) {
    return text.toStdString();
}

QString fromStd(const std::string& text) {
    return QString::fromStdString(text);
}

// Nothing is coerced: 0, 1 and "true" all fail, unlike integers, which may also arrive as text.
bool readBool(const json& value, const std::string& where) {
    if (!value.is_boolean())
        wrongKindAt(where, "true or false", value);
    return value.get<bool>();
}

// A JSON number with no fraction, or a string holding a decimal integer.
qint64 readInteger(const json& value, const std::string& where) {
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= std::uint64_t(std::numeric_limits<qint64>::max()))
            return qint64(number);
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // The truncation test rejects fractions, and the bound keeps the cast defined, since
        // 9.2e18 lies just below the largest qint64, about 9.223e18. So 7890.0 reads as 7890,
        // while 1.5 and 1e19 go on to the error at the end.
        if (std::trunc(number) == number && std::abs(number) < 9.2e18)
            return qint64(number);
    }
    if (value.is_string()) {
        bool ok = false;
        // Surrounding blanks are allowed, so " 7890 " reads as 7890. Empty text, "7890.0" and
        // numbers beyond qint64 clear ok and fall through to the error.
        const qint64 number = fromStd(value.get<std::string>()).trimmed().toLongLong(&ok);
        if (ok)
            return number;
    }
    wrongKindAt(where, "an integer", value);
}

QDateTime readDateTime(const json& value, const std::string& where) {
    if (value.is_string()) {
        // Text that does not parse ends in the same error as a value that is not text.
        if (const auto parsed = parseDateTimeText(fromStd(value.get<std::string>())))
            return *parsed;
    }
    wrongKindAt(where, "a date-time text", value);
}

// An exact member name reads as that member; any other text as no value.
template <typename E> std::optional<E> readEnum(const json& value, const std::string& where) {
    if (!value.is_string())
        wrongKindAt(where, "a string", value);
    return enumFromName<E>(value.get<std::string>());
}

// Builds on readEnum but turns its "no value" into a failure that lists the accepted names. A log
// type of "trace" fails with "expected one of debug, info, warning, error, silent".
template <typename E> E readRequiredEnum(const json& value, const std::string& where) {
    if (const auto member = readEnum<E>(value, where))
        return *member;
    std::string names;
    for (std::string_view name : EnumNames<E>::names)
        names += (names.empty() ? "" : ", ") + std::string(name);
    failAt(where, "expected one of " + names + ", got " + shownJson(value));
}

// Has no general body: each record supplies its own specialization, and a type without one does
// not build. It is declared here so that the helper templates below can call it.
template <typename T> T readRecord(const json& value, const std::string& where);

// Applies read to each element and adds the index to the path, so a fault in the third profile is
// reported under "VortanForMeConfig.profiles[2]". The first element that throws ends the whole
// list; an empty array gives an empty vector.
template <typename Read>
auto readList(const json& value, const std::string& where, Read read)
    -> std::vector<decltype(read(value, where))> {
    if (!value.is_array())
        wrongKindAt(where, "an array", value);
    std::vector<decltype(read(value, where))> list;
    list.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i)
        list.push_back(read(value[i], where + "[" + std::to_string(i) + "]"));
    return list;
}

QStringList readTextList(const json& value, const std::string& where) {
    QStringList list;
    // The loop variable is a non-const reference into the temporary vector, which lives until the
    // loop ends, so the texts can be moved out.
    for (QString& text : readList(value, where, readText))
        list << std::move(text);
    return list;
}

// Passed as the read argument for nested records. It hands the extended path on, so a bad value
// deep inside is named in full, such as "Config.tun.enable".
template <typename T> T readRecordValue(const json& value, const std::string& where) {
    return readRecord<T>(value, where);
}

json toJson(const QString& text) {
    return toStd(text);
}
json toJson(qint64 number) {
    return number;
}
// Without this overload a bool would convert to qint64 and be written as 1 or 0, which readBool
// rejects.
json toJson(bool value) {
    return value;
}
json toJson(const QDateTime& value) {
    return toStd(dateTimeText(value));
}

json toJson(const QStringList& list) {
    // Starting from an array makes an empty list come out as [], since a default json value would
    // be null and fail in readList.
    json array = json::array();
    for (const QString& text : list)
        array.push_back(toStd(text));
    return array;
}

template <typename T> json toJson(const std::vector<T>& list) {
    json array = json::array();
    // The qualified name picks the overloads declared in the header for records and enumerations,
    // not the helpers of this unnamed namespace.
    for (const T& element : list)
        array.push_back(pelora::toJson(element));
    return array;
}

// Null and a missing key read back alike through ObjectReader::optional, so an empty field
// survives a round trip. The overloads for Qt and built-in types must stand above this template,
// because argument-dependent lookup does not search pelora for them.
template <typename T> json optionalJson(const std::optional<T>& value) {
    if (!value)
        return nullptr;
    return toJson(*value);
}

template <> Tun readRecord<Tun>(const json& value, const std::string& where) {
    const ObjectReader reader(value, where);
    return Tun{reader.optional("enable", readBool)};
}

template <> Config readRecord<Config>(const json& value, const std::string& where) {
    const ObjectReader reader(value, where);
    // Values are matched to fields by position, so this order must follow the declaration of
    // Config. For mode and log-level, optional() wraps the optional that readEnum already returns,
    // and value_or flattens the two layers. An unknown mode text thus leaves the field empty,
    // while a number there throws.
    return Config{reader.optional("mixed-port", readInteger),
                  reader.optional("redir-port", readInteger),
                  reader.optional("tproxy-port", readInteger),
                  reader.optional("allow-lan", readBool),
                  reader.optional("mode", readEnum<Mode>).value_or(std::nullopt),
                  reader.optional("log-level", readEnum<LogLevel>).value_or(std::nullopt),
                  reader.optional("ipv6", readBool),
                  reader.optional("tun", readRecordValue<Tun>)};
}

// Stricter than the header parser SubUserinfo::formHString: a counter that is present but not an
// integer throws here, where the parser leaves it empty.
template <> SubUserinfo readRecord<SubUserinfo>(const json& value, const std::string& where) {
    const ObjectReader reader(value, where);
    return SubUserinfo{
        reader.optional("upload", readInteger), reader.optional("download", readInteger),
        reader.optional("total", readInteger), reader.optional("expire", readInteger)};
}

// Does not look at "type"; choosing the kind is left to the Profile reader, so reading a
// ProfileURL directly accepts any type value.
template <> ProfileURL readRecord<ProfileURL>(const json& value, const std::string& where) {
    const ObjectReader reader(value, where);
    return ProfileURL{reader.required("file", readText),
                      reader.required("name", readText),
                      reader.required("time", readDateTime),
                      reader.required("url", readText),
                      reader.required("interval", readInteger),
                      reader.optional("sub-userinfo", readRecordValue<SubUserinfo>)};
}

template <> ProfileFile readRecord<ProfileFile>(const json& value, const std::string& where) {
    const ObjectReader reader(value, where);
    return ProfileFile{reader.required("file", readText), reader.required("name", readText),
                       reader.required("time", readDateTime), reader.optional("path", readText)};
}

template <> Profile readRecord<Profile>(const json& value, const std::string& where) {
    const ObjectReader reader(value, where);
    // member() returns a null pointer only when the key is absent. An explicit JSON null is still
    // a value and gets the second message, the one that shows what was found.
    const json* type = reader.member("type");
    if (!type)
        failAt(where + ".type", "missing; a profile needs \"URL\" or \"FILE\"");
    const auto kind =
        type->is_string() ? enumFromName<ProfileType>(type->get<std::string>()) : std::nullopt;
    if (!kind)
        failAt(where + ".type", "expected \"URL\" or \"FILE\", got " + shownJson(*type));
    // The chosen reader receives the whole object and the unchanged path, so its errors look the
    // same as when it is called directly.
    if (*kind == ProfileType::URL)
        return readRecord<ProfileURL>(value, where);
    return readRecord<ProfileFile>(value, where);
}

template <>
VortanForMeConfig readRecord<VortanForMeConfig>(const json& value, const std::string& where) {
    const ObjectReader reader(value, where);
    // "profiles" must be present and an array, though it may be empty; one faulty profile makes
    // the whole configuration fail. The lambda adapts the three-argument readList to the value and
    // path that required() passes.
    VortanForMeConfig record{
        reader.optional("selected-file", readText),
        reader.required("profiles",
                        [](const json& list, const std::string& at) {
                            return readList(list, at, readRecordValue<Profile>);
                        }),
        reader.required("mmdb-url", readText), reader.required("delay-test-url", readText),
        reader.optional("tun-if", readBool)};
    record.closeConnectionsOnSwitch = reader.optional("close-connections-on-switch", readBool);
    return record;
}

template <> NetSpeed readRecord<NetSpeed>(const json& value, const std::string& where) {
    const ObjectReader reader(value, where);
    // Only absence or null becomes 0; a value of the wrong kind still throws.
    return NetSpeed{reader.optional("up", readInteger).value_or(0),
                    reader.optional("down", readInteger).value_or(0)};
}

template <> LogData readRecord<LogData>(const json& value, const std::string& where) {
    const ObjectReader reader(value, where);
    return LogData{reader.optional("time", readDateTime),
                   reader.required("type", readRequiredEnum<LogLevel>),
                   reader.required("payload", readText)};
}

template <> History readRecord<History>(const json& value, const std::string& where) {
    const ObjectReader reader(value, where);
    return History{reader.required("time", readText), reader.required("delay", readInteger)};
}

std::vector<History> readHistory(const json& value, const std::string& where) {
    return readList(value, where, readRecordValue<History>);
}

// Every key but "history" is required here, unlike in Proxy, where only the name is.
template <> Group readRecord<Group>(const json& value, const std::string& where) {
    const ObjectReader reader(value, where);
    return Group{reader.required("name", readText),
                 reader.required("type", readRequiredEnum<GroupType>),
                 reader.required("all", readTextList), reader.required("now", readText),
                 reader.optional("history", readHistory)};
}

// The type stays plain text, so a kind unknown to GroupType keeps its name when written back.
template <> Proxy readRecord<Proxy>(const json& value, const std::string& where) {
    const ObjectReader reader(value, where);
    return Proxy{reader.required("name", readText), reader.optional("type", readText),
                 reader.optional("history", readHistory)};
}

// Once "type" names a GroupType the entry is read as a Group for good: a Selector without "now"
// fails and does not fall back to Proxy. A missing, non-text or unknown type, such as "Direct",
// leads to the Proxy reader.
template <> ProxyEntry readRecord<ProxyEntry>(const json& value, const std::string& where) {
    const ObjectReader reader(value, where);
    const json* type = reader.member("type");
    if (type && type->is_string() && enumFromName<GroupType>(type->get<std::string>()))
        return readRecord<Group>(value, where);
    return readRecord<Proxy>(value, where);
}

template <> Proxies readRecord<Proxies>(const json& value, const std::string& where) {
    const ObjectReader reader(value, where);
    return Proxies{reader.required("proxies", [](const json& map, const std::string& at) {
        // items() also walks arrays, using their indexes as keys, so without this check a JSON
        // array would be taken for a listing with names like "0".
        if (!map.is_object())
            wrongKindAt(at, "an object", map);
        std::map<QString, ProxyEntry> entries;
        // The map key comes from the JSON key, not from the entry's own "name", and the two are
        // not compared. Keys are quoted in the path, as in Proxies.proxies["DIRECT"].name, because
        // proxy names may hold dots or blanks.
        for (const auto& [key, entry] : map.items())
            entries.emplace(fromStd(key), readRecord<ProxyEntry>(entry, at + "[\"" + key + "\"]"));
        return entries;
    })};
}

} // namespace

json toJson(const Tun& record) {
    // nlohmann turns a braced list of pairs that each begin with a string into an object; the
    // other writers rely on this too.
    return {{"enable", optionalJson(record.enable)}};
}

json toJson(const Config& record) {
    // An empty mode or log level is written as null, so a mode text that was unknown on reading
    // does not come back on writing.
    return {{"mixed-port", optionalJson(record.mixedPort)},
            {"redir-port", optionalJson(record.redirPort)},
            {"tproxy-port", optionalJson(record.tproxyPort)},
            {"allow-lan", optionalJson(record.allowLan)},
            {"mode", optionalJson(record.mode)},
            {"log-level", optionalJson(record.logLevel)},
            {"ipv6", optionalJson(record.ipv6)},
            {"tun", optionalJson(record.tun)}};
}

json toJson(const SubUserinfo& record) {
    return {{"upload", optionalJson(record.upload)},
            {"download", optionalJson(record.download)},
            {"total", optionalJson(record.total)},
            {"expire", optionalJson(record.expire)}};
}

// "type" is written from the struct's constant, because the Profile reader needs it to choose the
// kind.
json toJson(const ProfileURL& record) {
    return {{"file", toJson(record.file)},
            {"name", toJson(record.name)},
            {"type", toJson(ProfileURL::type)},
            {"time", toJson(record.time)},
            {"url", toJson(record.url)},
            {"interval", record.interval},
            {"sub-userinfo", optionalJson(record.userinfo)}};
}

json toJson(const ProfileFile& record) {
    return {{"file", toJson(record.file)},
            {"name", toJson(record.name)},
            {"type", toJson(ProfileFile::type)},
            {"time", toJson(record.time)},
            {"path", optionalJson(record.path)}};
}

// Inside the visitor the argument has its concrete type, so the call resolves to the overload for
// that struct and does not recurse into this one.
json toJson(const Profile& record) {
    return std::visit([](const auto& profile) { return toJson(profile); }, record);
}

json toJson(const VortanForMeConfig& record) {
    return {{"selected-file", optionalJson(record.selectedFile)},
            {"profiles", toJson(record.profiles)},
            {"mmdb-url", toJson(record.mmdbUrl)},
            {"delay-test-url", toJson(record.delayTestUrl)},
            {"tun-if", optionalJson(record.tunIf)},
            {"close-connections-on-switch", optionalJson(record.closeConnectionsOnSwitch)}};
}

// Both counters are plain numbers, so null is never written here.
json toJson(const NetSpeed& record) {
    return {{"up", record.up}, {"down", record.down}};
}

json toJson(const LogData& record) {
    return {{"time", optionalJson(record.time)},
            {"type", toJson(record.type)},
            {"payload", toJson(record.payload)}};
}

json toJson(const History& record) {
    return {{"time", toJson(record.time)}, {"delay", record.delay}};
}

json toJson(const Group& record) {
    return {{"name", toJson(record.name)},
            {"type", toJson(record.type)},
            {"all", toJson(record.all)},
            {"now", toJson(record.now)},
            {"history", optionalJson(record.history)}};
}

json toJson(const Proxy& record) {
    return {{"name", toJson(record.name)},
            {"type", optionalJson(record.type)},
            {"history", optionalJson(record.history)}};
}

// Adds no marker of its own for the alternative. Reading tells Group from Proxy by the type text
// alone, so a Proxy whose type is "Selector" would be read back as a Group.
json toJson(const ProxyEntry& record) {
    return std::visit([](const auto& entry) { return toJson(entry); }, record);
}

json toJson(const Proxies& record) {
    // Starting from an object makes an empty listing come out as {}, since null would be rejected
    // on reading.
    json map = json::object();
    for (const auto& [name, entry] : record.proxies)
        map[toStd(name)] = toJson(entry);
    return {{"proxies", map}};
}

json parseRecordText(const QByteArray& text) {
    try {
        // The explicit end pointer bounds the parse by the array's size. Empty input is not valid
        // JSON and ends in the catch below.
        return json::parse(text.constData(), text.constData() + text.size());
    } catch (const json::exception& error) {
        // A number too large for any JSON number type is reported as out of range.
        throw RecordMappingError(std::string("not valid JSON: ") + error.what());
    }
}

// Defines the public entry point for one record; Name becomes the root of each path in its error
// messages.
#define PELORA_RECORD_MAPPING(Type, Name)                                                          \
    template <> Type fromJson<Type>(const json& value) {                                           \
        return readRecord<Type>(value, Name);                                                      \
    }

// A new record needs a line here, a readRecord specialization, a toJson overload and the matching
// declarations in the header.
PELORA_RECORD_MAPPING(Tun, "Tun")
PELORA_RECORD_MAPPING(Config, "Config")
PELORA_RECORD_MAPPING(SubUserinfo, "SubUserinfo")
PELORA_RECORD_MAPPING(ProfileURL, "ProfileURL")
PELORA_RECORD_MAPPING(ProfileFile, "ProfileFile")
PELORA_RECORD_MAPPING(Profile, "Profile")
PELORA_RECORD_MAPPING(VortanForMeConfig, "VortanForMeConfig")
PELORA_RECORD_MAPPING(NetSpeed, "NetSpeed")
PELORA_RECORD_MAPPING(LogData, "LogData")
PELORA_RECORD_MAPPING(History, "History")
PELORA_RECORD_MAPPING(Group, "Group")
PELORA_RECORD_MAPPING(Proxy, "Proxy")
PELORA_RECORD_MAPPING(ProxyEntry, "ProxyEntry")
PELORA_RECORD_MAPPING(Proxies, "Proxies")

#undef PELORA_RECORD_MAPPING

} // namespace pelora
