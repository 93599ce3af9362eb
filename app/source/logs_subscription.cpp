/*
 * Keeps one log stream open at the level the settings ask for and buffers what it delivers. A
 * settings change replaces the stream only when the level differs; each record enters the queue
 * and is then announced by a signal.
 */
#include "source/logs_subscription.h"

#include "module_object.h"
#include "source/core_config.h"
#include "source/request.h"

#include <stdexcept>

namespace pelora {

LogsSubscription::LogsSubscription(Request& request, CoreConfig& coreConfig, QObject* parent)
    : QObject(parent), _request(request), _coreConfig(coreConfig) {}

LogsSubscription::~LogsSubscription() = default;

LogLevel LogsSubscription::wantedLevel() const {
    return _coreConfig.vortan().logLevel.value_or(LogLevel::info);
}

void LogsSubscription::startSubLogs() {
    // The connection handle doubles as the started flag; dispose() clears it, so a later start is
    // allowed.
    if (_following)
        throw std::logic_error("LogsSubscription.startSubLogs called twice");
    // The signal fires for other settings too, so comparing levels keeps a changed port from
    // reconnecting the stream.
    _following = connect(&_coreConfig, &CoreConfig::vortanChanged, this, [this] {
        if (wantedLevel() != _level)
            follow();
    });
    follow();
}

// A listener may end the subscription from inside its own message handler, so the
// old connection is closed at once but deleted only when control is back in the loop.
void LogsSubscription::dropSubscription() {
    if (!_subscription)
        return;
    _subscription->cancel();
    _subscription.release()->deleteLater();
}

void LogsSubscription::follow() {
    const LogLevel level = wantedLevel();
    dropSubscription();
    // Stored before the signal, so listeners read the new level.
    _level = level;
    _subscription = _request.logs(level, [this](const LogData& entry) { add(entry); });
    emit resubscribed(level);
}

void LogsSubscription::add(const LogData& entry) {
    while (_queue.size() >= capacity)
        _queue.pop_front();
    _queue.push_back(entry);
    emit entryAdded(entry);
}

void LogsSubscription::dispose() {
    disconnect(_following);
    _following = {};
    dropSubscription();
    _level.reset();
    // Every listener is dropped and must connect again after a restart; collected entries stay.
    disconnect(this, &LogsSubscription::entryAdded, nullptr, nullptr);
    disconnect(this, &LogsSubscription::resubscribed, nullptr, nullptr);
}

LogsSubscription* LogsSubscription::create(QQmlEngine* engine, QJSEngine*) {
    return moduleObject(engine, &AppModule::logsSubscription);
}

} // namespace pelora
