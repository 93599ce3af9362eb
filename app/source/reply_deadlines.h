#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>

class QNetworkReply;

namespace pelora {

// Time limits that QNetworkAccessManager lacks, attached to one reply:
// - connect: from the moment a new socket starts connecting until the request
//   has been sent on it or an answer begins;
// - receive: from the start of the request (outside the connect phase),
//   restarted when the request is sent, by the response headers and by every
//   chunk of data, so it fails both a response that never begins and one that
//   stalls, while a request queued behind busy connections is not counted
//   against it once it goes out.
// On expiry the reply is aborted and timeoutReason() says which limit struck.
class ReplyDeadlines : public QObject {
    Q_OBJECT
public:
    ReplyDeadlines(QNetworkReply* reply, std::chrono::milliseconds connectLimit,
                   std::chrono::milliseconds receiveLimit);

    // Empty unless a limit aborted the reply.
    const QString& timeoutReason() const { return _reason; }

private:
    // Ends the connect phase and restarts the receive limit.
    void heard();
    void expire(const QString& reason);

    QNetworkReply* _reply;
    QTimer _connect;
    QTimer _receive;
    QString _reason;
    bool _sent = false;
};

} // namespace pelora
