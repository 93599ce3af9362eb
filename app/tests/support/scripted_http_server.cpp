/*
 * Parses HTTP requests by hand from socket bytes and writes scripted replies, all in callbacks on
 * the event loop of the thread that owns it, so it needs no locks but answers only while that loop
 * runs. readFrom gathers bytes until a request is whole, records it and passes it to answer, which
 * picks a route and lets send write the reply at once or after a delay. Bytes of an unfinished
 * request wait in a property on their own socket.
 */
#include "scripted_http_server.h"

#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <stdexcept>

namespace pelora::test {

namespace {
const char* const bufferProperty = "scriptedBuffer";

QByteArray reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}
} // namespace

QByteArray ScriptedHttpServer::Request::path() const {
    const qsizetype query = target.indexOf('?');
    // For "/configs?force=true" this gives "/configs"; a target without a query comes back whole.
    return query < 0 ? target : target.left(query);
}

QByteArray ScriptedHttpServer::Request::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QString ScriptedHttpServer::Request::queryItem(const QString& name) const {
    return QUrlQuery(QUrl::fromEncoded(target)).queryItemValue(name, QUrl::FullyDecoded);
}

ScriptedHttpServer::ScriptedHttpServer() {
    if (!_server.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("the scripted HTTP server cannot listen on 127.0.0.1");
    connect(&_server, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied each time.
        while (QTcpSocket* socket = _server.nextPendingConnection()) {
            ++_connections;
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

void ScriptedHttpServer::on(const QByteArray& method, const QByteArray& pathPrefix,
                            Handler handler) {
    _routes.push_back({method, pathPrefix, std::move(handler)});
}

void ScriptedHttpServer::reply(const QByteArray& method, const QByteArray& pathPrefix,
                               Reply fixed) {
    // The reply is captured by value, so each matching request gets the same one.
    on(method, pathPrefix, [fixed](const Request&) { return fixed; });
}

void ScriptedHttpServer::shutDown() {
    _server.close();
    // Accepted sockets are the listening server's children.
    for (QTcpSocket* socket : _server.findChildren<QTcpSocket*>())
        socket->abort();
}

QString ScriptedHttpServer::address() const {
    return QStringLiteral("127.0.0.1:%1").arg(port());
}

QString ScriptedHttpServer::url(const QString& pathAndQuery) const {
    return QStringLiteral("http://") + address() + pathAndQuery;
}

std::vector<ScriptedHttpServer::Request>
ScriptedHttpServer::requestsTo(const QByteArray& method, const QByteArray& pathPrefix) const {
    std::vector<Request> matching;
    for (const Request& request : _requests) {
        if (request.method == method && request.path().startsWith(pathPrefix))
            matching.push_back(request);
    }
    return matching;
}

// Requests may arrive in pieces and several may share a connection.
void ScriptedHttpServer::readFrom(QTcpSocket* socket) {
    // Puts what an earlier call left over in front of the new bytes, so a header or body split
    // between packets is parsed as one.
    QByteArray buffer = socket->property(bufferProperty).toByteArray() + socket->readAll();
    for (;;) {
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            break;
        // Splitting on \n leaves a \r at the end of lines, which the trimmed() calls remove.
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        Request request;
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray name = lines[i].left(colon).trimmed();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.compare("content-length", Qt::CaseInsensitive) == 0)
                length = value.toLongLong();
        }
        // The 4 is the blank line's \r\n\r\n. With headerEnd 100 and a length of 20, the request
        // needs 124 bytes; with fewer, the buffer is kept and the headers are parsed again on the
        // next read.
        if (buffer.size() < headerEnd + 4 + length)
            break;
        request.body = buffer.mid(headerEnd + 4, length);
        buffer.remove(0, headerEnd + 4 + length);
        // Recorded before the handler runs, so a handler that looks at requests() finds the
        // current one last.
        _requests.push_back(request);
        answer(socket, request);
    }
    socket->setProperty(bufferProperty, buffer);
}

void ScriptedHttpServer::answer(QTcpSocket* socket, const Request& request) {
    Reply reply;
    reply.status = 404;
    // Going backwards lets a test override an earlier route by adding a newer one for the same
    // prefix.
    for (auto route = _routes.rbegin(); route != _routes.rend(); ++route) {
        if (route->method == request.method && request.path().startsWith(route->prefix)) {
            reply = route->handler(request);
            break;
        }
    }
    // The request is already recorded and the connection stays open, so the client sees no answer
    // rather than a refusal.
    if (reply.silent)
        return;
    if (reply.answerAfterMs > 0) {
        // The socket is the timer's context object, so the delayed send is dropped if the socket
        // is deleted first. The reply is copied because the local one is gone by then.
        QTimer::singleShot(reply.answerAfterMs, socket,
                           [this, socket, reply] { send(socket, reply); });
        return;
    }
    send(socket, reply);
}

void ScriptedHttpServer::send(QTcpSocket* socket, const Reply& reply) {
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    // Counts the full body even when stallAfter or cutAfter sends less: a 10-byte body with
    // cutAfter 4 announces 10 and delivers 4, which the client can tell is incomplete.
    if (reply.contentLength)
        head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    else
        head += "Connection: close\r\n";
    head += "\r\n";
    socket->write(head);

    // Checked before cutAfter, so stallAfter wins when both are set; 0 sends the headers alone.
    if (reply.stallAfter >= 0) {
        socket->write(reply.body.left(reply.stallAfter));
        return;
    }
    if (reply.cutAfter >= 0) {
        socket->write(reply.body.left(reply.cutAfter));
        // disconnectFromHost() waits for written bytes to go out, whereas abort() would discard
        // them.
        socket->disconnectFromHost();
        return;
    }
    socket->write(reply.body);
    // Without a length, closing is the only sign to the client that the body has ended.
    if (!reply.contentLength)
        socket->disconnectFromHost();
}

} // namespace pelora::test
