#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTcpServer>
#include <functional>
#include <vector>

class QTcpSocket;

namespace pelora::test {

// An HTTP/1.1 server on 127.0.0.1 that runs on the test's own event loop and
// answers each request with whatever the test scripts, down to the bytes: a
// body without content-length, a body cut short, or no answer at all. Every
// request is recorded as it arrived.
class ScriptedHttpServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray target; // path and query exactly as sent
        QList<QPair<QByteArray, QByteArray>> headers = {};
        QByteArray body = {};

        QByteArray path() const;
        QByteArray header(const QByteArray& name) const;
        // The decoded value of a query item; empty when the target has none of that name.
        QString queryItem(const QString& name) const;
    };

    struct Reply {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers = {};
        QByteArray body = {};
        // Without content-length the body ends when the connection closes.
        bool contentLength = true;
        // Send headers and this many body bytes, then keep the connection open
        // without another byte (negative: send everything).
        qsizetype stallAfter = -1;
        // Send this many body bytes and then close the connection.
        qsizetype cutAfter = -1;
        // Accept the request and never answer.
        bool silent = false;
        // Answer only after this many milliseconds.
        int answerAfterMs = 0;
    };

    using Handler = std::function<Reply(const Request&)>;

    ScriptedHttpServer();

    // Handlers are tried newest first; the first whose path prefix and method
    // match answers. Unmatched requests get 404.
    void on(const QByteArray& method, const QByteArray& pathPrefix, Handler handler);
    void reply(const QByteArray& method, const QByteArray& pathPrefix, Reply reply);

    // Closes every connection and refuses new ones, as a service that went away.
    void shutDown();

    quint16 port() const { return _server.serverPort(); }
    QString address() const; // "127.0.0.1:PORT"
    QString url(const QString& pathAndQuery) const;

    const std::vector<Request>& requests() const { return _requests; }
    std::vector<Request> requestsTo(const QByteArray& method, const QByteArray& pathPrefix) const;
    void clearRequests() { _requests.clear(); }
    // TCP connections accepted so far.
    int connectionCount() const { return _connections; }

private:
    struct Route {
        QByteArray method;
        QByteArray prefix;
        Handler handler;
    };

    void readFrom(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const Request& request);
    void send(QTcpSocket* socket, const Reply& reply);

    QTcpServer _server;
    std::vector<Route> _routes;
    std::vector<Request> _requests;
    int _connections = 0;
};

} // namespace pelora::test
