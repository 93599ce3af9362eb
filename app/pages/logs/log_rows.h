#pragma once

#include "bean/stream_records.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>
#include <deque>
#include <vector>

namespace pelora {

// The log lines the logs screen shows, oldest first, at most `capacity`.
class LogRows : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by LogsController")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    static constexpr std::size_t capacity = 5000;

    enum Role { TimeTextRole = Qt::UserRole + 1, LevelRole, PayloadRole, LineRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Adds lines at the end, dropping the oldest beyond capacity.
    void append(const std::vector<LogData>& lines);
    void replace(std::vector<LogData> lines);
    // "HH:mm:ss [level] payload", one line per row.
    QString text() const;

    // One line as text, the way text() and the screen show it.
    static QString lineText(const LogData& entry);

signals:
    void countChanged();

private:
    std::deque<LogData> _lines;
};

} // namespace pelora
