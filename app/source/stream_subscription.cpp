/*
 * Turns one WebSocket into a message callback plus signals for opening, errors and the end. The
 * constructor wires the handlers and opens the socket; text frames then reach the callback until
 * _ended is set. A cancel, a socket error and a disconnect all meet in end(), whose check of
 * _ended keeps the final signal single.
 */
#include "source/stream_subscription.h"

#include <QDebug>
#include <exception>

namespace pelora {

StreamSubscription::StreamSubscription(const QNetworkRequest& request, OnMessage onMessage,
                                       QObject* parent)
    : QObject(parent), _url(request.url()), _onMessage(std::move(onMessage)) {
    // Handlers are connected before open() so a message sent on connect is not lost.
    connect(&_socket, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
        if (_ended)
            return;
        try {
            _onMessage(text);
        } catch (const std::exception& error) {
            reportError(QStringLiteral("stream %1: %2")
                            .arg(_url.toDisplayString(), QString::fromUtf8(error.what())));
        }
    });
    connect(&_socket, &QWebSocket::connected, this, &StreamSubscription::opened);
    connect(&_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this] {
        if (_ended)
            return;
        reportError(
            QStringLiteral("stream %1: %2").arg(_url.toDisplayString(), _socket.errorString()));
        // Ends the stream here, so a disconnected signal that follows the error finds _ended set
        // and emits nothing more.
        end();
    });
    connect(&_socket, &QWebSocket::disconnected, this, [this] { end(); });
    _socket.open(request);
}

StreamSubscription::~StreamSubscription() {
    _ended = true;
    // Cut before abort(), which could otherwise run the handlers on an object being destroyed.
    _socket.disconnect(this);
    _socket.abort();
}

void StreamSubscription::cancel() {
    if (_ended)
        return;
    _socket.close();
    end();
}

bool StreamSubscription::isOpen() const {
    return !_ended && _socket.state() == QAbstractSocket::ConnectedState;
}

// Nobody is obliged to listen for errors; they always reach the debug output.
void StreamSubscription::reportError(const QString& message) {
    qDebug().noquote() << message;
    emit errorOccurred(message);
}

void StreamSubscription::end() {
    if (_ended)
        return;
    // Set before the signal, so a slot that calls cancel() returns at once.
    _ended = true;
    emit ended();
}

} // namespace pelora
