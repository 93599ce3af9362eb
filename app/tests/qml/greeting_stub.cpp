/*
 * A loopback HTTP server that gathers each connection's bytes until a request head is complete,
 * then writes one bodiless response with the fixed status and leaves the connection open.
 */
#include "greeting_stub.h"

#include <QTcpSocket>

namespace pelora::test {

GreetingStub::GreetingStub(int status) : _status(status) {
    if (!listen(QHostAddress::LocalHost, 0))
        qFatal("the greeting stub cannot listen: %s", qPrintable(errorString()));
    connect(this, &QTcpServer::newConnection, this, &GreetingStub::answer);
}

void GreetingStub::answer() {
    while (QTcpSocket* socket = nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, socket, [socket, status = _status] {
            // One answer once the request head is complete; a GET has no body.
            const QByteArray received =
                socket->property("received").toByteArray() + socket->readAll();
            // A head may arrive in several chunks, so the bytes so far stay on the socket itself
            // and connections cannot mix.
            socket->setProperty("received", received);
            if (!received.contains("\r\n\r\n"))
                return;
            // Without this, the old blank line would answer a later request on the same connection
            // at its first chunk.
            socket->setProperty("received", QByteArray());
            socket->write(QByteArrayLiteral("HTTP/1.1 ") + QByteArray::number(status) +
                          QByteArrayLiteral(" Stub\r\nContent-Length: 0\r\n\r\n"));
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

} // namespace pelora::test
