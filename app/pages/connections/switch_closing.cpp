/*
 * Takes one snapshot of the connections, picks those whose chain fits the group and member, and
 * awaits their closing one after another.
 */
#include "pages/connections/switch_closing.h"

#include "source/request.h"

#include <QDebug>
#include <QStringList>

namespace pelora {

namespace {

bool goesThrough(const QStringList& chain, const QString& group, const QString& member) {
    // Only direct neighbours match: in the chain A, B, C the pair A, B is found but A, C is not. A
    // chain of fewer than two entries never matches.
    for (qsizetype i = 0; i + 1 < chain.size(); ++i) {
        if (chain[i] == group && chain[i + 1] == member)
            return true;
    }
    return false;
}

} // namespace

QCoro::Task<int> closeConnectionsThrough(Request& request, QString group, QString member) {
    const ConnectionsSnapshot snapshot = co_await request.getConnections();
    int closed = 0;
    for (const ConnectionEntry& entry : snapshot.connections) {
        if (!goesThrough(entry.chain, group, member))
            continue;
        // Caught inside the loop, so one connection that fails to close does not keep the rest
        // from being tried.
        try {
            const bool done = co_await request.closeConnection(entry.id);
            closed += done ? 1 : 0;
        } catch (const std::exception& error) {
            qDebug().noquote() << "connection" << entry.id << "did not close:" << error.what();
        }
    }
    co_return closed;
}

} // namespace pelora
