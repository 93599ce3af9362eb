/*
 * Holds a bounded run of log entries and serves it to a view as a flat list model. append() drops
 * rows at the front and adds new ones at the end, while replace() resets the model; both announce
 * changes through Qt's begin and end calls, which must enclose the change to _lines. Rows and the
 * copied text share lineText(), so they read alike.
 */
#include "pages/logs/log_rows.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pelora {

namespace {

// An entry without a time gives empty text, so its line begins with the blank before "[".
QString timeText(const LogData& entry) {
    return entry.time ? entry.time->toString(u"HH:mm:ss"_s) : QString();
}

} // namespace

// A valid parent is a row of this flat list, and rows have no children.
int LogRows::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(_lines.size());
}

QVariant LogRows::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= int(_lines.size()))
        return {};
    const LogData& entry = _lines[std::size_t(index.row())];
    switch (role) {
    case TimeTextRole:
        return timeText(entry);
    case LevelRole:
        return LogLevelValue::value(entry.type);
    case PayloadRole:
        return entry.payload;
    case Qt::DisplayRole:
    case LineRole:
        return lineText(entry);
    default:
        return {};
    }
}

QHash<int, QByteArray> LogRows::roleNames() const {
    return {{TimeTextRole, "timeText"},
            {LevelRole, "level"},
            {PayloadRole, "payload"},
            {LineRole, "line"}};
}

QString LogRows::lineText(const LogData& entry) {
    // The three texts go in with one arg() call, so a "%1" inside a payload is not taken for a
    // placeholder.
    return u"%1 [%2] %3"_s.arg(timeText(entry), LogLevelValue::value(entry.type), entry.payload);
}

void LogRows::append(const std::vector<LogData>& lines) {
    if (lines.empty())
        return;
    // With 4,900 rows and 300 new lines, overflow is 200: rows 0 to 199 go, first becomes 4,700
    // and the new rows are 4,700 to 4,999. Of a batch above capacity only the newest 5,000 lines
    // are used.
    const std::size_t added = std::min(lines.size(), capacity);
    const std::size_t overflow =
        _lines.size() + added > capacity ? _lines.size() + added - capacity : 0;
    if (overflow > 0) {
        beginRemoveRows({}, 0, int(overflow) - 1);
        _lines.erase(_lines.begin(), _lines.begin() + qsizetype(overflow));
        endRemoveRows();
    }
    // Taken after the removal, since the row numbers have shifted by then; the last row passed to
    // Qt is inclusive, hence the -1.
    const int first = int(_lines.size());
    beginInsertRows({}, first, first + int(added) - 1);
    _lines.insert(_lines.end(), lines.end() - qsizetype(added), lines.end());
    endInsertRows();
    emit countChanged();
}

void LogRows::replace(std::vector<LogData> lines) {
    beginResetModel();
    _lines.clear();
    const std::size_t kept = std::min(lines.size(), capacity);
    _lines.insert(_lines.end(), std::make_move_iterator(lines.end() - qsizetype(kept)),
                  std::make_move_iterator(lines.end()));
    endResetModel();
    emit countChanged();
}

QString LogRows::text() const {
    QStringList out;
    out.reserve(qsizetype(_lines.size()));
    for (const LogData& entry : _lines)
        out << lineText(entry);
    return out.join(u'\n');
}

} // namespace pelora
