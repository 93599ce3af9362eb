#pragma once

#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QWebSocket>
#include <functional>

namespace pelora {

// One WebSocket connection delivering text messages. Destroying the object, or
// cancel(), closes the connection; no message is delivered after that. A failed
// or closed connection is never reopened: the owner subscribes again if it wants.
class StreamSubscription : public QObject {
    Q_OBJECT
public:
    using OnMessage = std::function<void(const QString& text)>;

    // Opens the connection at once; `onMessage` runs for every text frame. An
    // exception it throws is reported as an error and the stream goes on.
    StreamSubscription(const QNetworkRequest& request, OnMessage onMessage,
                       QObject* parent = nullptr);
    ~StreamSubscription() override;

    void cancel();
    const QUrl& url() const { return _url; }
    bool isOpen() const;
    bool isEnded() const { return _ended; }

signals:
    void opened();
    // A connection that failed or broke, or a message the owner could not map.
    void errorOccurred(const QString& message);
    // The connection is gone, by cancel() or by failure; emitted once.
    void ended();

private:
    void reportError(const QString& message);
    void end();

    QUrl _url;
    QWebSocket _socket;
    OnMessage _onMessage;
    bool _ended = false;
};

} // namespace pelora
