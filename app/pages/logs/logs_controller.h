#pragma once

#include "bean/stream_records.h"
#include "pages/logs/log_rows.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <deque>
#include <vector>

namespace pelora {

class LogsSubscription;

// The logs screen: the entries the log subscription collected and every one it
// adds while the screen lives, at most the last 5,000, filtered by lowest level
// and search text. New lines reach the view in batches; paused, the view stays
// as it is while lines are still collected.
class LogsController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by LogsModule")
    Q_PROPERTY(pelora::LogRows* rows READ rows CONSTANT)
    // The lowest level shown, as a position in levelNames.
    Q_PROPERTY(int level READ level WRITE setLevel NOTIFY levelChanged)
    Q_PROPERTY(QStringList levelNames READ levelNames CONSTANT)
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
    Q_PROPERTY(bool paused READ paused WRITE setPaused NOTIFY pausedChanged)
    // Lines collected, shown or not.
    Q_PROPERTY(int collected READ collected NOTIFY collectedChanged)

public:
    static constexpr int batchMs = 200;

    explicit LogsController(LogsSubscription& logs, QObject* parent = nullptr);

    LogRows* rows() { return &_rows; }
    int level() const { return _level; }
    void setLevel(int level);
    QStringList levelNames() const;
    QString search() const { return _search; }
    void setSearch(const QString& search);
    bool paused() const { return _paused; }
    void setPaused(bool paused);
    int collected() const { return int(_lines.size()); }

    // Takes one entry as the subscription delivers it.
    void add(const LogData& entry);

    Q_INVOKABLE void clear();
    // The lines on show, to the clipboard.
    Q_INVOKABLE void copy() const;

signals:
    void levelChanged();
    void searchChanged();
    void pausedChanged();
    void collectedChanged();

private:
    bool shows(const LogData& entry) const;
    void flush();
    void rebuild();

    LogRows _rows;
    std::deque<LogData> _lines;
    std::vector<LogData> _pending;
    QTimer _batch;
    int _level = 0;
    QString _search;
    bool _paused = false;
};

} // namespace pelora
