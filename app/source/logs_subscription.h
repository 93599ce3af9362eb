#pragma once

#include "bean/stream_records.h"
#include "source/stream_subscription.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <deque>
#include <memory>
#include <optional>

class QJSEngine;
class QQmlEngine;

namespace pelora {

class CoreConfig;
class Request;

// Collects the core's recent log entries, following the log level of the core's
// settings: a change of level reconnects the stream at once, entries already
// collected stay.
class LogsSubscription : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    // For QML: the one of the AppModule attached to the engine, which keeps owning it.
    static LogsSubscription* create(QQmlEngine* engine, QJSEngine*);

    static constexpr std::size_t capacity = 1000;

    LogsSubscription(Request& request, CoreConfig& coreConfig, QObject* parent = nullptr);
    ~LogsSubscription() override;

    // Subscribes for the current level and from then on follows it; once.
    void startSubLogs();
    // Ends the subscription, stops following the level and drops the listeners.
    void dispose();

    // Appends one entry, dropping the oldest beyond capacity, then notifies.
    void add(const LogData& entry);

    const std::deque<LogData>& queue() const { return _queue; }
    // The level the current subscription asked for; none before start or after dispose.
    std::optional<LogLevel> subscribedLevel() const { return _level; }
    const StreamSubscription* subscription() const { return _subscription.get(); }

signals:
    // Emitted after every added entry; the queue already holds it.
    void entryAdded(const pelora::LogData& entry);
    // A new connection for another level replaced the previous one.
    void resubscribed(pelora::LogLevel level);

private:
    LogLevel wantedLevel() const;
    void follow();
    void dropSubscription();

    Request& _request;
    CoreConfig& _coreConfig;
    std::deque<LogData> _queue;
    std::unique_ptr<StreamSubscription> _subscription;
    std::optional<LogLevel> _level;
    QMetaObject::Connection _following;
};

} // namespace pelora
