/*
 * Keeps its own bounded history of log entries and feeds the matching ones to the row model. A new
 * entry always joins _lines and, if it passes the filter and the view is not paused, also
 * _pending, which the timer flushes into the rows. A new filter, resuming and clearing rebuild the
 * rows from _lines instead.
 */
#include "pages/logs/logs_controller.h"

#include "source/logs_subscription.h"

#include <QClipboard>
#include <QGuiApplication>

using namespace Qt::StringLiterals;

namespace pelora {

LogsController::LogsController(LogsSubscription& logs, QObject* parent)
    : QObject(parent), _rows(this) {
    _batch.setSingleShot(true);
    _batch.setInterval(batchMs);
    connect(&_batch, &QTimer::timeout, this, &LogsController::flush);
    for (const LogData& entry : logs.queue())
        _lines.push_back(entry);
    rebuild();
    connect(&logs, &LogsSubscription::entryAdded, this, &LogsController::add);
}

QStringList LogsController::levelNames() const {
    // shows() compares this position with int(entry.type), so the order must follow the numeric
    // order of the log levels.
    return {u"debug"_s, u"info"_s, u"warning"_s, u"error"_s};
}

void LogsController::setLevel(int level) {
    if (level == _level || level < 0 || level >= int(levelNames().size()))
        return;
    _level = level;
    emit levelChanged();
    rebuild();
}

void LogsController::setSearch(const QString& search) {
    if (search == _search)
        return;
    _search = search;
    emit searchChanged();
    rebuild();
}

void LogsController::setPaused(bool paused) {
    if (paused == _paused)
        return;
    _paused = paused;
    emit pausedChanged();
    // Lines that arrived during the pause are only in _lines, so resuming needs a full rebuild.
    if (!paused)
        rebuild();
}

bool LogsController::shows(const LogData& entry) const {
    return int(entry.type) >= _level &&
           (_search.isEmpty() || entry.payload.contains(_search, Qt::CaseInsensitive));
}

void LogsController::add(const LogData& entry) {
    // A loop, because the queue copied in the constructor is not cut to capacity there.
    while (_lines.size() >= LogRows::capacity)
        _lines.pop_front();
    _lines.push_back(entry);
    emit collectedChanged();
    if (_paused || !shows(entry))
        return;
    _pending.push_back(entry);
    if (_pending.size() > LogRows::capacity)
        _pending.erase(_pending.begin(),
                       _pending.begin() + qsizetype(_pending.size() - LogRows::capacity));
    // A running timer is not restarted; otherwise a steady stream of lines would keep putting the
    // flush off.
    if (!_batch.isActive())
        _batch.start();
}

void LogsController::flush() {
    if (_paused)
        return;
    std::vector<LogData> batch;
    batch.swap(_pending);
    _rows.append(batch);
}

void LogsController::rebuild() {
    // Pending entries are in _lines too, so a later flush would show them twice.
    _pending.clear();
    _batch.stop();
    std::vector<LogData> shown;
    for (const LogData& entry : _lines) {
        if (shows(entry))
            shown.push_back(entry);
    }
    _rows.replace(std::move(shown));
}

void LogsController::clear() {
    _lines.clear();
    emit collectedChanged();
    rebuild();
}

void LogsController::copy() const {
    if (auto* clipboard = QGuiApplication::clipboard())
        clipboard->setText(_rows.text());
}

} // namespace pelora
