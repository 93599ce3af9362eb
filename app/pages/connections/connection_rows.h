#pragma once

#include "bean/connection_records.h"

#include <QAbstractListModel>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <vector>

namespace pelora {

// A live connection as the list shows it: the entry and its current rates.
struct ConnectionRow {
    ConnectionEntry entry;
    qint64 upRate = 0;
    qint64 downRate = 0;
};

// The rows of the connections screen. A new list changes the rows in place
// (removes, moves, inserts, then data changes) rather than resetting, so the
// view keeps its scroll position and the rows their delegates.
class ConnectionRows : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by ConnectionsController")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        DestinationRole,
        RouteRole,
        RateTextRole,
        TotalTextRole,
        StartTextRole,
        UpRateRole,
        DownRateRole,
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Makes the rows equal `rows`, in that order.
    void update(std::vector<ConnectionRow> rows);
    const std::vector<ConnectionRow>& rows() const { return _rows; }
    Q_INVOKABLE QString idAt(int row) const;

signals:
    void countChanged();

private:
    std::vector<ConnectionRow> _rows;
};

} // namespace pelora
