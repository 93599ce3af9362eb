/*
 * Runs both ends of a proxied connection in one event loop. A client socket sends CONNECT to the
 * mixed port, takes the first data back as the proxy's answer and then, for a download, sends a
 * GET; the origin answers its first incoming data with a header and timed chunks. The client list
 * and the open count change together, in connectThrough, its forget handler and stopDownloads, and
 * each such change is signalled.
 */
#include "traffic_peer.h"

#include "free_port.h"

#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <stdexcept>

namespace pelora::test {

TrafficPeer::TrafficPeer(int chunkBytes, int intervalMs, QObject* parent)
    : QObject(parent), _chunkBytes(chunkBytes), _intervalMs(intervalMs) {
    // Port 0 lets the system choose a free port, which originPort() then reports.
    if (!_origin.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("the traffic origin cannot listen: " +
                                 _origin.errorString().toStdString());
    connect(&_origin, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = _origin.nextPendingConnection())
            serve(socket);
    });
}

TrafficPeer::~TrafficPeer() {
    // Runs while the client list still exists, because aborting a socket can call back into
    // forget.
    stopDownloads();
}

void TrafficPeer::serve(QTcpSocket* socket) {
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    auto* pace = new QTimer(socket);
    pace->setInterval(_intervalMs);
    const QByteArray chunk(_chunkBytes, 'x');
    // Streams until the client goes; a client that stops reading is not flooded.
    connect(pace, &QTimer::timeout, socket, [socket, chunk] {
        // With the default chunk of 16384 bytes, a tick writes only while fewer than 65536 bytes
        // wait, so the backlog stays below five chunks.
        if (socket->state() == QAbstractSocket::ConnectedState &&
            socket->bytesToWrite() < 4 * chunk.size())
            socket->write(chunk);
    });
    connect(socket, &QTcpSocket::readyRead, socket, [socket, pace] {
        socket->readAll();
        // The running timer doubles as the mark that the header has gone out; later data is read
        // and dropped.
        if (!pace->isActive()) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                          "Connection: close\r\n\r\n");
            pace->start();
        }
    });
}

void TrafficPeer::startDownload(int mixedPort) {
    connectThrough(mixedPort, _origin.serverPort(), true);
}

void TrafficPeer::connectToClosedPort(int mixedPort) {
    connectThrough(mixedPort, freeLocalPort(), false);
}

void TrafficPeer::connectThrough(int mixedPort, quint16 targetPort, bool download) {
    auto* client = new QTcpSocket(this);
    _clients.push_back(client);
    const QByteArray authority = "127.0.0.1:" + QByteArray::number(targetPort);
    // Held on the heap because the handler captures by value and must remember the flag between
    // calls.
    auto tunnelled = std::make_shared<bool>(false);
    connect(client, &QTcpSocket::connected, client, [client, authority] {
        client->write("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
    });
    connect(client, &QTcpSocket::readyRead, client, [client, authority, tunnelled, download] {
        client->readAll();
        if (*tunnelled)
            return;
        *tunnelled = true;
        if (download)
            client->write("GET /stream HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
    });
    // A connection that ends, or that never came about, is counted out once.
    const auto forget = [this, client] {
        // An error can be reported while the socket is still connected; the client then stays
        // counted until disconnected arrives.
        if (client->state() != QAbstractSocket::UnconnectedState)
            return;
        const auto found = std::find(_clients.begin(), _clients.end(), client);
        if (found == _clients.end())
            return;
        _clients.erase(found);
        client->deleteLater();
        --_openDownloads;
        emit openDownloadsChanged();
    };
    connect(client, &QTcpSocket::disconnected, this, forget);
    connect(client, &QTcpSocket::errorOccurred, this, forget);
    // Counted before connecting, so that a failure finds the client in the list and has a count to
    // take back.
    ++_openDownloads;
    emit openDownloadsChanged();
    client->connectToHost(QHostAddress::LocalHost, quint16(mixedPort));
}

void TrafficPeer::stopDownloads() {
    // Iterates over a copy, since abort() can emit disconnected at once and forget then erases
    // from _clients.
    const std::vector<QTcpSocket*> clients = _clients;
    for (QTcpSocket* client : clients)
        client->abort();
    // Handles the clients whose abort did not lead to forget, so the count drops for them too.
    for (QTcpSocket* client : _clients)
        client->deleteLater();
    if (!_clients.empty()) {
        _openDownloads -= int(_clients.size());
        _clients.clear();
        emit openDownloadsChanged();
    }
}

} // namespace pelora::test
