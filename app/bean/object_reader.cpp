/*
 * Reads JSON strings and raises the mapping errors for values of the wrong kind, quoting a
 * shortened form of the value.
 */
#include "bean/object_reader.h"

namespace pelora {

std::string shownJson(const nlohmann::json& value) {
    // The replace handler substitutes invalid UTF-8; the default one would throw while the error
    // message is being built.
    std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    constexpr std::size_t limit = 80;
    if (text.size() > limit) {
        // The limit counts bytes: 81 bytes become 80 plus the dots.
        text.resize(limit);
        text.append("...");
    }
    return text;
}

void failAt(const std::string& where, const std::string& problem) {
    throw RecordMappingError(where + ": " + problem);
}

void wrongKindAt(const std::string& where, const char* expected, const nlohmann::json& value) {
    failAt(where, std::string("expected ") + expected + ", got " + shownJson(value));
}

QString readText(const nlohmann::json& value, const std::string& where) {
    if (!value.is_string())
        wrongKindAt(where, "a string", value);
    return QString::fromStdString(value.get<std::string>());
}

} // namespace pelora
