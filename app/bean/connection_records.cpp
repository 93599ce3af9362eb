/*
 * Turns the core's JSON list of connections into typed records and forms the display texts of one
 * connection. Each member is read by a function for its kind, which receives the JSON value and
 * the path to name in an error. Optional members fall back to empty or zero. Errors are not caught
 * here, so one unreadable entry fails the whole snapshot.
 */
#include "bean/connection_records.h"

#include "bean/object_reader.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace pelora {

using nlohmann::json;

namespace {

// Accepts whole numbers from 0 to the largest qint64; fractions, negative numbers and texts are
// refused.
qint64 readCount(const json& value, const std::string& where) {
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<qint64>::max()))
        return value.get<qint64>();
    // This test also holds for unsigned values. One above the limit, such as 9223372036854775808,
    // turns negative in the conversion and is refused.
    if (value.is_number_integer() && value.get<qint64>() >= 0)
        return value.get<qint64>();
    wrongKindAt(where, "a count of bytes", value);
}

QStringList readNames(const json& value, const std::string& where) {
    if (!value.is_array())
        wrongKindAt(where, "a list of names", value);
    QStringList names;
    // The index goes into the path, so a bad second name is reported at "[1]". One bad name fails
    // the list.
    for (std::size_t i = 0; i < value.size(); ++i)
        names << readText(value[i], where + "[" + std::to_string(i) + "]");
    return names;
}

QDateTime readStart(const json& value, const std::string& where) {
    const QDateTime start = QDateTime::fromString(readText(value, where), Qt::ISODateWithMs);
    // fromString reports failure through an invalid value, not an exception, so it must be checked
    // before the time is used.
    if (!start.isValid())
        wrongKindAt(where, "an ISO 8601 time", value);
    return start;
}

} // namespace

QString ConnectionEntry::destination() const {
    const QString shownHost = host.contains(u':') ? QStringLiteral("[%1]").arg(host) : host;
    return QStringLiteral("%1:%2").arg(shownHost).arg(port);
}

// Rule Domain, payload example.com and chain A, B give "Domain(example.com) → A → B"; an empty
// payload drops the parentheses.
QString ConnectionEntry::route() const {
    QString text = rulePayload.isEmpty() ? rule : QStringLiteral("%1(%2)").arg(rule, rulePayload);
    for (const QString& name : chain)
        text += QStringLiteral(" → ") + name;
    return text;
}

ConnectionEntry ConnectionEntry::fromJson(const json& value, const std::string& path) {
    const ObjectReader reader(value, path);
    ConnectionEntry entry;
    entry.id = reader.required("id", readText);
    entry.network = reader.optional("network", readText).value_or(QString());
    entry.inbound = reader.optional("inbound", readText).value_or(QString());
    entry.source = reader.optional("source", readText).value_or(QString());
    entry.host = reader.required("host", readText);
    entry.address = reader.optional("address", readText).value_or(QString());
    entry.port = int(reader.required("port", readCount));
    entry.rule = reader.optional("rule", readText).value_or(QString());
    entry.rulePayload = reader.optional("rulePayload", readText).value_or(QString());
    entry.chain = reader.optional("chain", readNames).value_or(QStringList());
    entry.upload = reader.optional("upload", readCount).value_or(0);
    entry.download = reader.optional("download", readCount).value_or(0);
    entry.start = reader.required("start", readStart);
    return entry;
}

ConnectionsSnapshot ConnectionsSnapshot::fromJson(const json& value) {
    const ObjectReader reader(value, "Connections");
    ConnectionsSnapshot snapshot;
    snapshot.uploadTotal = reader.optional("uploadTotal", readCount).value_or(0);
    snapshot.downloadTotal = reader.optional("downloadTotal", readCount).value_or(0);
    // An absent or null list means no connections; another kind of value is an error.
    if (const json* list = reader.member("connections"); list && !list->is_null()) {
        if (!list->is_array())
            wrongKindAt("Connections.connections", "a list", *list);
        snapshot.connections.reserve(list->size());
        for (std::size_t i = 0; i < list->size(); ++i)
            snapshot.connections.push_back(ConnectionEntry::fromJson(
                (*list)[i], "Connections.connections[" + std::to_string(i) + "]"));
    }
    return snapshot;
}

} // namespace pelora
