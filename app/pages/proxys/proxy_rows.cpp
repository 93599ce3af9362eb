/*
 * Turns one group's members into a list model. show takes a complete new row list and picks the
 * gentlest notification that fits: dataChanged when the names line up, a model reset otherwise.
 * The suffix role is not stored but computed from the delay on each read, so it cannot drift from
 * it.
 */
#include "pages/proxys/proxy_rows.h"

#include <algorithm>

namespace pelora {

ProxyRows::ProxyRows(QObject* parent) : QAbstractListModel(parent) {}

void ProxyRows::show(const QString& group, const QString& now, std::vector<ProxieShow> rows) {
    const bool sameNames =
        std::equal(rows.begin(), rows.end(), _rows.begin(), _rows.end(),
                   [](const ProxieShow& a, const ProxieShow& b) { return a.name == b.name; });
    if (sameNames) {
        // Has to be worked out before the move, which leaves rows in an unspecified state.
        const bool valuesChanged = rows != _rows;
        _rows = std::move(rows);
        if (valuesChanged && !_rows.empty())
            emit dataChanged(index(0), index(int(_rows.size()) - 1));
    } else {
        beginResetModel();
        _rows = std::move(rows);
        endResetModel();
    }
    // Compared and signalled after the rows are in place, so a handler of groupChanged already
    // reads the new list.
    if (group != _group || now != _now) {
        _group = group;
        _now = now;
        emit groupChanged();
    }
}

int ProxyRows::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant ProxyRows::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(_rows.size()))
        return {};
    const ProxieShow& row = _rows[std::size_t(index.row())];
    switch (role) {
    case NameRole:
        return row.name;
    case SubTitleRole:
        return row.subTitle;
    case DelayRole:
        return row.delay;
    case SuffixRole:
        return delaySuffix(row.delay);
    default:
        return {};
    }
}

QHash<int, QByteArray> ProxyRows::roleNames() const {
    return {{NameRole, "name"},
            {SubTitleRole, "subTitle"},
            {DelayRole, "delay"},
            {SuffixRole, "suffix"}};
}

// For example -1 gives an empty string, 0 gives "..." and 85 gives "85".
QString ProxyRows::delaySuffix(qint64 delay) {
    if (delay < 0)
        return {};
    if (delay == 0)
        return QStringLiteral("...");
    return QString::number(delay);
}

} // namespace pelora
