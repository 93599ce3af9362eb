/*
 * Defines the application's enumerations and converts them to and from text. Each enumeration has
 * a table of names, and an enumerator's numeric value is its index in that table. The lookups in
 * both directions and the Qt wrappers rest on that match, so enumerators must count up from 0
 * without gaps and the table must keep their order. Changing a name changes the JSON text that is
 * written and accepted.
 */
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <string_view>

namespace pelora {

// Every enumeration's text, in JSON and on screen, is its member name exactly as declared.
enum class Mode { Rule, Global, Direct };
enum class LogLevel { debug, info, warning, error, silent };
enum class GroupType { Selector, URLTest, Fallback, LoadBalance };
enum class UsedProxy { DIRECT, REJECT, GLOBAL };
enum class ProfileType { URL, FILE };
// These values also index the labels of SortTypeShowName, so a new sort order needs an entry there
// as well as in EnumNames.
enum class SortType { Default, Name, Delay };
enum class DataUnit { Byte, KB, MB, GB, TB, PB };
enum class MenuType { Sort };

// The member names of each enumeration, in declaration order.
template <typename E> struct EnumNames;
// The array size must equal the number of names. A larger size would leave empty names at the end,
// and enumFromName would then match empty text to a value that is not declared.
template <> struct EnumNames<Mode> {
    static constexpr std::array<std::string_view, 3> names{"Rule", "Global", "Direct"};
};
template <> struct EnumNames<LogLevel> {
    static constexpr std::array<std::string_view, 5> names{"debug", "info", "warning", "error",
                                                           "silent"};
};
template <> struct EnumNames<GroupType> {
    static constexpr std::array<std::string_view, 4> names{"Selector", "URLTest", "Fallback",
                                                           "LoadBalance"};
};
template <> struct EnumNames<UsedProxy> {
    static constexpr std::array<std::string_view, 3> names{"DIRECT", "REJECT", "GLOBAL"};
};
template <> struct EnumNames<ProfileType> {
    static constexpr std::array<std::string_view, 2> names{"URL", "FILE"};
};
template <> struct EnumNames<SortType> {
    static constexpr std::array<std::string_view, 3> names{"Default", "Name", "Delay"};
};
template <> struct EnumNames<DataUnit> {
    static constexpr std::array<std::string_view, 6> names{"Byte", "KB", "MB", "GB", "TB", "PB"};
};
template <> struct EnumNames<MenuType> {
    static constexpr std::array<std::string_view, 1> names{"Sort"};
};

// Indexes the table directly, with no range check, so the value must be a declared enumerator.
// GroupType::Fallback has the value 2 and gives the third name, "Fallback".
template <typename E> constexpr std::string_view enumName(E value) {
    return EnumNames<E>::names[std::size_t(value)];
}

// Exact match, letter case included; any other text is no value.
template <typename E> constexpr std::optional<E> enumFromName(std::string_view name) {
    const auto& names = EnumNames<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The index found becomes the enumerator: "URLTest" matches at 1 and gives
        // GroupType::URLTest, while "urltest" matches nothing.
        if (names[i] == name)
            return E(i);
    }
    return std::nullopt;
}

// The companions: value (one member's text), valueList (all texts in order), fromValue.
template <typename E> struct EnumValue {
    static QString value(E member) {
        const std::string_view name = enumName(member);
        // The length is passed along because a string_view does not promise a terminating zero.
        // Latin-1 is enough as long as the names are plain ASCII.
        return QString::fromLatin1(name.data(), qsizetype(name.size()));
    }
    static QStringList valueList() {
        QStringList list;
        for (std::string_view name : EnumNames<E>::names)
            list << QString::fromLatin1(name.data(), qsizetype(name.size()));
        return list;
    }
    // Gives no value for unknown text, so the caller must check the result before using it.
    static std::optional<E> fromValue(const QString& text) {
        return enumFromName<E>(text.toStdString());
    }
};

// These empty structs only give the template's static functions a short name for each enumeration.
struct ModeValue : EnumValue<Mode> {};
struct LogLevelValue : EnumValue<LogLevel> {};
struct GroupTypeValue : EnumValue<GroupType> {};
struct UsedProxyValue : EnumValue<UsedProxy> {};
struct DataUnitValue : EnumValue<DataUnit> {};

// The names shown for the sort orders of the proxies screen.
struct SortTypeShowName {
    // Returns a translated label for the screen, not the member name that EnumNames holds, so the
    // result does not work with enumFromName.
    static QString showName(SortType type);
    static QStringList showNameList();
};

} // namespace pelora
