/*
 * Serves the connection list to QML and turns each new list into small row changes. The view reads
 * through data and roleNames, while update edits the rows it already has, matching them by
 * connection id, until their order equals the new list, and then takes over the new contents. Ids
 * must be unique within a list for this matching to work.
 */
#include "pages/connections/connection_rows.h"

#include "utils/dataformat.h"

#include <QSet>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace pelora {

int ConnectionRows::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant ConnectionRows::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= int(_rows.size()))
        return {};
    const ConnectionRow& row = _rows[std::size_t(index.row())];
    switch (role) {
    case IdRole:
        return row.entry.id;
    case Qt::DisplayRole:
    case DestinationRole:
        return row.entry.destination();
    case RouteRole:
        return row.entry.route();
    case RateTextRole:
        return u"↑ %1/s  ↓ %2/s"_s.arg(dataformat(row.upRate), dataformat(row.downRate));
    case TotalTextRole:
        return u"↑ %1  ↓ %2"_s.arg(dataformat(row.entry.upload), dataformat(row.entry.download));
    case StartTextRole:
        return row.entry.start.toLocalTime().toString(u"HH:mm:ss"_s);
    case UpRateRole:
        return row.upRate;
    case DownRateRole:
        return row.downRate;
    default:
        return {};
    }
}

QHash<int, QByteArray> ConnectionRows::roleNames() const {
    return {{IdRole, "connectionId"},     {DestinationRole, "destination"},
            {RouteRole, "route"},         {RateTextRole, "rateText"},
            {TotalTextRole, "totalText"}, {StartTextRole, "startText"},
            {UpRateRole, "upRate"},       {DownRateRole, "downRate"}};
}

QString ConnectionRows::idAt(int row) const {
    // A row outside the list gives an empty string, so a view may ask with an index that has just
    // gone stale.
    return row >= 0 && row < int(_rows.size()) ? _rows[std::size_t(row)].entry.id : QString();
}

void ConnectionRows::update(std::vector<ConnectionRow> rows) {
    const int before = int(_rows.size());
    QSet<QString> wanted;
    for (const ConnectionRow& row : rows)
        wanted.insert(row.entry.id);
    // Runs from the end so that an erase does not shift the rows still to be checked.
    for (int i = int(_rows.size()) - 1; i >= 0; --i) {
        if (wanted.contains(_rows[std::size_t(i)].entry.id))
            continue;
        beginRemoveRows({}, i, i);
        _rows.erase(_rows.begin() + i);
        endRemoveRows();
    }
    // Before step i, rows 0 to i-1 already match the new list. Going from a, b, c to c, a, d: b
    // was removed above, c moves from 1 to 0, a already fits, and d is inserted at 2.
    for (int i = 0; i < int(rows.size()); ++i) {
        const QString& id = rows[std::size_t(i)].entry.id;
        if (i < int(_rows.size()) && _rows[std::size_t(i)].entry.id == id)
            continue;
        const auto found =
            std::find_if(_rows.begin() + i, _rows.end(),
                         [&](const ConnectionRow& row) { return row.entry.id == id; });
        if (found == _rows.end()) {
            beginInsertRows({}, i, i);
            _rows.insert(_rows.begin() + i, rows[std::size_t(i)]);
            endInsertRows();
            continue;
        }
        const int from = int(found - _rows.begin());
        // The row found lies after i, since row i itself did not match, so the move is upwards and
        // i is the final position as well as the destination. The rotate shifts the rows between
        // down by one.
        beginMoveRows({}, from, from, {}, i);
        std::rotate(_rows.begin() + i, found, found + 1);
        endMoveRows();
    }
    // Ids and order agree by now, so this replaces contents without adding or moving rows;
    // dataChanged then covers the rates and totals.
    _rows = std::move(rows);
    if (!_rows.empty())
        emit dataChanged(index(0), index(int(_rows.size()) - 1));
    // Compared with the size on entry: one row removed and another inserted leaves the count
    // unchanged and emits nothing.
    if (int(_rows.size()) != before)
        emit countChanged();
}

} // namespace pelora
