#include "source/reply_deadlines.h"

#include <QNetworkReply>

namespace pelora {

namespace {
QString seconds(std::chrono::milliseconds limit) {
    return QString::number(double(limit.count()) / 1000.0);
}
} // namespace

ReplyDeadlines::ReplyDeadlines(QNetworkReply* reply, std::chrono::milliseconds connectLimit,
                               std::chrono::milliseconds receiveLimit)
    : QObject(reply), _reply(reply) {
    _connect.setSingleShot(true);
    _connect.setInterval(connectLimit);
    _receive.setSingleShot(true);
    _receive.setInterval(receiveLimit);

    const QString url = reply->url().toDisplayString();
    connect(&_connect, &QTimer::timeout, this, [this, connectLimit, url] {
        expire(QStringLiteral("no connection to %1 within %2 s").arg(url, seconds(connectLimit)));
    });
    connect(&_receive, &QTimer::timeout, this, [this, receiveLimit, url] {
        expire(QStringLiteral("no data from %1 for %2 s").arg(url, seconds(receiveLimit)));
    });

    // The network layer may report a socket of another request in the same batch
    // as this one's; once this request is out, the receive limit alone applies.
    connect(reply, &QNetworkReply::socketStartedConnecting, this, [this] {
        if (_sent)
            return;
        _receive.stop();
        _connect.start();
    });
    // Sending the request, and anything the server sends back, proves the
    // connection stands.
    connect(reply, &QNetworkReply::requestSent, this, [this] {
        _sent = true;
        heard();
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, &ReplyDeadlines::heard);
    connect(reply, &QNetworkReply::downloadProgress, this, &ReplyDeadlines::heard);
    connect(reply, &QNetworkReply::finished, this, [this] {
        _connect.stop();
        _receive.stop();
    });
    // A reply on a kept-alive connection may never report requestSent, so the
    // receive limit runs from the start and is handed to the connect limit
    // while a new connection is being made.
    _receive.start();
}

void ReplyDeadlines::heard() {
    _connect.stop();
    _receive.start();
}

void ReplyDeadlines::expire(const QString& reason) {
    _reason = reason;
    _connect.stop();
    _receive.stop();
    _reply->abort();
}

} // namespace pelora
