#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <nlohmann/json_fwd.hpp>
#include <vector>

namespace pelora {

// One live connection of the core, as GET /connections and its stream list it.
struct ConnectionEntry {
    QString id;
    QString network;
    QString inbound;
    QString source;
    QString host;
    QString address;
    int port = 0;
    QString rule;
    QString rulePayload;
    QStringList chain; // first group to node
    qint64 upload = 0;
    qint64 download = 0;
    QDateTime start;

    // "host:port", brackets around an IPv6 literal.
    QString destination() const;
    // "RULE(payload) → group → node".
    QString route() const;

    // Throws RecordMappingError naming the member that does not read.
    static ConnectionEntry fromJson(const nlohmann::json& value, const std::string& path);
};

struct ConnectionsSnapshot {
    qint64 uploadTotal = 0;
    qint64 downloadTotal = 0;
    std::vector<ConnectionEntry> connections;

    static ConnectionsSnapshot fromJson(const nlohmann::json& value);
};

} // namespace pelora
