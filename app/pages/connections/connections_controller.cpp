/*
 * Keeps the connections screen supplied while it is active. setActive opens or cancels the stream;
 * its snapshots go through apply, which derives rates from the growth since the previous snapshot,
 * and then through refreshRows, which filters, sorts and hands the rows to the model. Search and
 * sort changes rerun refreshRows on the stored snapshot, so they show at once. Closing connections
 * runs as detached tasks beside this flow.
 */
#include "pages/connections/connections_controller.h"

#include "platform/notices.h"
#include "source/request.h"
#include "source/stream_subscription.h"
#include "utils/dataformat.h"
#include "utils/detached_task.h"

#include <QDebug>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace pelora {

ConnectionsController::ConnectionsController(Request& request, Notices& notices, QObject* parent)
    : QObject(parent), _request(request), _notices(notices), _rows(this) {}

ConnectionsController::~ConnectionsController() = default;

void ConnectionsController::setActive(bool active) {
    if (active == _active)
        return;
    _active = active;
    if (active)
        subscribe();
    else
        unsubscribe();
    emit activeChanged();
}

void ConnectionsController::subscribe() {
    // Counts from before a pause must not be compared with the first snapshot after it, so both
    // the counts and the clock start afresh.
    _previous.clear();
    _sinceLast.invalidate();
    _subscription = _request.connections([this](const ConnectionsSnapshot& snapshot) {
        // The first snapshot keeps elapsed at 0, which tells apply that there is no interval to
        // compute rates from.
        qint64 elapsed = 0;
        if (_sinceLast.isValid())
            elapsed = _sinceLast.restart();
        else
            _sinceLast.start();
        apply(snapshot, elapsed);
    });
    connect(_subscription.get(), &StreamSubscription::errorOccurred, this,
            [](const QString& message) { qDebug().noquote() << "connections stream:" << message; });
    emit subscribedChanged();
}

void ConnectionsController::unsubscribe() {
    if (!_subscription)
        return;
    _subscription->cancel();
    // release empties the pointer before the signal below, and deleteLater postpones the deletion
    // to the event loop, in case this call came from within the subscription's own callback. The
    // last rows stay in the list.
    _subscription.release()->deleteLater();
    emit subscribedChanged();
}

void ConnectionsController::setSearch(const QString& search) {
    if (search == _search)
        return;
    _search = search;
    emit searchChanged();
    refreshRows();
}

void ConnectionsController::setSortKey(int key) {
    // An unknown key is ignored, so the present order stays.
    if (key == _sortKey || key < ByRate || key > ByStart)
        return;
    _sortKey = key;
    emit sortKeyChanged();
    refreshRows();
}

QStringList ConnectionsController::sortNames() const {
    return {u"速率"_s, u"总量"_s, u"开始时间"_s};
}

QString ConnectionsController::totalsText() const {
    return u"↑ %1  ↓ %2"_s.arg(dataformat(_latest.uploadTotal), dataformat(_latest.downloadTotal));
}

void ConnectionsController::apply(const ConnectionsSnapshot& snapshot, qint64 elapsedMs) {
    QHash<QString, Counts> counts;
    QHash<QString, Counts> rates;
    counts.reserve(qsizetype(snapshot.connections.size()));
    for (const ConnectionEntry& entry : snapshot.connections) {
        counts.insert(entry.id, {entry.upload, entry.download});
        const auto previous = _previous.constFind(entry.id);
        // No rate is stored for a connection seen for the first time, nor when no time has passed,
        // which also keeps the division below from dividing by zero.
        if (elapsedMs <= 0 || previous == _previous.constEnd())
            continue;
        const auto perSecond = [elapsedMs](qint64 now, qint64 before) {
            // Growth per second, in whole units: from 1000 to 4000 within 1500 ms gives 3000 *
            // 1000 / 1500 = 2000. A counter that went backwards counts as no growth.
            return std::max<qint64>(0, now - before) * 1000 / elapsedMs;
        };
        rates.insert(entry.id, {perSecond(entry.upload, previous->upload),
                                perSecond(entry.download, previous->download)});
    }
    // The counts are replaced, not merged, so ended connections drop out. All three members must
    // be set before refreshRows, which reads _latest and _rates.
    _previous = std::move(counts);
    _rates = std::move(rates);
    _latest = snapshot;
    refreshRows();
    emit listChanged();
}

void ConnectionsController::refreshRows() {
    std::vector<ConnectionRow> shown;
    shown.reserve(_latest.connections.size());
    for (const ConnectionEntry& entry : _latest.connections) {
        // An entry stays if any one of the four texts contains the search, whatever the case.
        if (!_search.isEmpty() && !entry.destination().contains(_search, Qt::CaseInsensitive) &&
            !entry.route().contains(_search, Qt::CaseInsensitive) &&
            !entry.address.contains(_search, Qt::CaseInsensitive) &&
            !entry.source.contains(_search, Qt::CaseInsensitive))
            continue;
        // A connection without a stored rate gets a default Counts.
        const Counts rate = _rates.value(entry.id);
        shown.push_back({entry, rate.upload, rate.download});
    }
    // Ties keep the core's order (oldest first), so equal rows do not swap places each second.
    const auto key = [this](const ConnectionRow& row) -> qint64 {
        switch (_sortKey) {
        case ByRate:
            return row.upRate + row.downRate;
        case ByTotal:
            return row.entry.upload + row.entry.download;
        default:
            return row.entry.start.toMSecsSinceEpoch();
        }
    };
    // The largest key comes first, so sorting by start time puts the newest connection on top.
    std::stable_sort(
        shown.begin(), shown.end(),
        [&](const ConnectionRow& a, const ConnectionRow& b) { return key(a) > key(b); });
    _rows.update(std::move(shown));
}

void ConnectionsController::close(const QString& id) {
    startDetached(closeAndReport(id), u"closing connection %1"_s.arg(id));
}

void ConnectionsController::closeAll() {
    startDetached(closeAllAndReport(), u"closing every connection"_s);
}

// The id is taken by value because the coroutine may outlive the string that close was given.
QCoro::Task<void> ConnectionsController::closeAndReport(QString id) {
    try {
        co_await _request.closeConnection(id);
    } catch (const std::exception& error) {
        // Most often it ended by itself a moment earlier; the next list drops it.
        qDebug().noquote() << "closing connection" << id << "failed:" << error.what();
    }
}

QCoro::Task<void> ConnectionsController::closeAllAndReport() {
    // Held in the coroutine's own frame, so reporting a failure after the await does not need this
    // controller to be still alive.
    Notices& notices = _notices;
    try {
        co_await _request.closeAllConnections();
    } catch (const std::exception& error) {
        // Unlike the failure of a single close, which is just logged, this one is shown to the
        // user.
        notices.show(u"断开连接失败: "_s + QString::fromStdString(error.what()));
    }
}

} // namespace pelora
