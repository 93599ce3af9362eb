/*
 * Runs proxy nodes and a controller relay on loopback and has the core load profiles that point at
 * them. The constructor fixes the ports, and the profiles are then written around those numbers.
 * Loading and reading proxies use the core's own address rather than the relay, so both still work
 * while the relay is cut. The relay and the silent node are driven by signals, so they move only
 * while this thread's event loop runs.
 */
#include "node_peers.h"

#include "free_port.h"
#include "utils/constants.h"

#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>
#include <memory>
#include <stdexcept>
#include <utility>

namespace pelora::test {

namespace {

// In milliseconds, for the start of microsocks and for the wait until it accepts.
constexpr int patience = 30000;

QByteArray call(const QString& coreAddress, const QByteArray& verb, const QString& path,
                const QByteArray& body = {}) {
    // Declared before the reply so that it is destroyed after it: the manager is the reply's
    // parent and would otherwise delete it first, leaving the unique_ptr to delete it again.
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QStringLiteral("http://") + coreAddress + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader(QByteArrayLiteral("Authorization"),
                         QByteArrayLiteral("Bearer ") + Constants::rustSecret.get().toUtf8());
    std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, verb, body));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The nested loop keeps delivering events, so the relay and the silent node go on working
    // during the wait.
    loop.exec();
    // Without an HTTP answer the attribute is missing and the status is 0, which ends in the
    // warning below.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 204 && status != 200)
        qWarning().noquote() << verb << path << "answered" << status << reply->readAll();
    // A 204 has no body, so "ok" stands for it, and load compares with that word. After a failure
    // the warning has already read the body, so the result is empty.
    return status == 204 ? QByteArrayLiteral("ok") : reply->readAll();
}

} // namespace

NodePeers::NodePeers(const QString& coreAddress, const QString& testUrl)
    : _coreAddress(coreAddress), _testUrl(testUrl) {
    const QString microsocks = QStandardPaths::findExecutable(QStringLiteral("microsocks"));
    if (microsocks.isEmpty())
        throw std::runtime_error("microsocks is required for the nodes screen's tests");
    // microsocks takes its port as an argument, so the number has to be known before the start.
    _livePort = freeLocalPort();
    _microsocks.start(microsocks, {"-i", "127.0.0.1", "-p", QString::number(_livePort)});
    if (!_microsocks.waitForStarted(patience))
        throw std::runtime_error("microsocks did not start");
    // A started process may not be listening yet, so this connects until one attempt succeeds.
    // Only the sleeps are counted, not the up to 1000 ms of each attempt: the exception comes when
    // waited reaches 30100, after 302 failed attempts.
    for (int waited = 0;; waited += 100) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, _livePort);
        if (probe.waitForConnected(1000))
            break;
        if (waited > patience)
            throw std::runtime_error("microsocks does not accept connections");
        QThread::msleep(100);
    }
    // Accepts SOCKS5 greetings and never answers: its delay test runs to the limit.
    if (!_silentNode.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("the silent node cannot listen");
    connect(&_silentNode, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* held = _silentNode.nextPendingConnection()) {
            // Counts accepted connections and does not go down when one ends.
            ++_silentConnections;
            connect(held, &QTcpSocket::disconnected, held, &QObject::deleteLater);
        }
    });
    if (!_relay.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("the controller relay cannot listen");
    // Kept because a closed server forgets its port, and restoreCore has to return to the same one
    // for relayAddress to stay true.
    _relayPort = _relay.serverPort();
    connect(&_relay, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* client = _relay.nextPendingConnection())
            relay(client);
    });
}

// The list is emptied before the sockets are deleted. A socket that is still connected reports its
// end while being deleted, and the handler set in relay would otherwise erase from the vector
// being walked.
NodePeers::~NodePeers() {
    // Relayed sockets report their end to this object: they go while it is whole.
    qDeleteAll(std::exchange(_relayed, {}));
    _microsocks.kill();
    // Waits for the killed process to end, so that QProcess is not destroyed while it still runs.
    _microsocks.waitForFinished();
}

QString NodePeers::relayAddress() const {
    return QStringLiteral("127.0.0.1:%1").arg(_relayPort);
}

void NodePeers::relay(QTcpSocket* client) {
    // The client owns the core side, so deleting the client ends the pair.
    auto* core = new QTcpSocket(client);
    const qsizetype colon = _coreAddress.lastIndexOf(u':');
    core->connectToHost(_coreAddress.left(colon), quint16(_coreAddress.mid(colon + 1).toUInt()));
    // Bytes that come before the core side is connected stay in the client's read buffer, and the
    // connected handler below forwards them.
    connect(client, &QTcpSocket::readyRead, core, [client, core] {
        if (core->state() == QAbstractSocket::ConnectedState)
            core->write(client->readAll());
    });
    connect(core, &QTcpSocket::connected, client,
            [client, core] { core->write(client->readAll()); });
    connect(core, &QTcpSocket::readyRead, client,
            [client, core] { client->write(core->readAll()); });
    // disconnectFromHost first sends what is still waiting to be written, so the end of the core's
    // last answer is not lost.
    connect(core, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
    // The list holds raw pointers, so a socket leaves it before it is deleted. deleteLater is
    // needed because the socket is still emitting this signal.
    connect(client, &QTcpSocket::disconnected, this, [this, client] {
        std::erase(_relayed, client);
        client->deleteLater();
    });
    _relayed.push_back(client);
}

void NodePeers::cutCore() {
    // The listener goes first, so a client that reconnects as soon as it is dropped is refused.
    _relay.close();
    // Walks a copy, because abort emits disconnected at once and that handler erases the socket
    // from _relayed.
    for (QTcpSocket* client : std::vector<QTcpSocket*>(_relayed))
        client->abort();
    _relayed.clear();
}

// Does nothing while the relay still listens. A failure only leaves a warning, and the client then
// stays cut off.
void NodePeers::restoreCore() {
    if (!_relay.isListening() && !_relay.listen(QHostAddress::LocalHost, _relayPort))
        qWarning() << "the controller relay cannot listen again on" << _relayPort;
}

// The dead nodes get ports from freeLocalPort on which nothing is started here.
bool NodePeers::loadProfile(int spareCount) {
    QString yaml =
        QStringLiteral("proxies:\n"
                       "  - {name: \"活节点\", type: socks5, server: 127.0.0.1, port: %1}\n"
                       "  - {name: \"慢节点\", type: socks5, server: 127.0.0.1, port: %2}\n"
                       "  - {name: \"死节点\", type: socks5, server: 127.0.0.1, port: %3}\n")
            .arg(_livePort)
            .arg(_silentNode.serverPort())
            .arg(freeLocalPort());
    QStringList spares;
    for (int i = 0; i < spareCount; ++i) {
        // The quotes are part of the stored name, so one string serves both the proxy entry and
        // the group's list. With spareCount 2 the names are "备用 00" and "备用 01".
        spares << QStringLiteral("\"备用 %1\"").arg(i, 2, 10, QChar(u'0'));
        yaml += QStringLiteral("  - {name: %1, type: socks5, server: 127.0.0.1, port: %2}\n")
                    .arg(spares.last())
                    .arg(freeLocalPort());
    }
    // Both values go in with one arg call, so a percent sequence inside the test URL is not taken
    // for a place marker.
    yaml += QStringLiteral(
                "proxy-groups:\n"
                "  - {name: \"节点选择\", type: select, proxies: [\"自动选择\", \"活节点\", "
                "\"慢节点\", \"死节点\", DIRECT]}\n"
                "  - {name: \"自动选择\", type: url-test, proxies: [\"活节点\", \"死节点\"], "
                "url: \"%2\", interval: 3600}\n"
                "  - {name: \"备用\", type: select, proxies: [%1]}\n"
                "rules:\n"
                "  - MATCH,节点选择\n")
                .arg(spares.join(QStringLiteral(", ")), _testUrl);
    return load(yaml);
}

bool NodePeers::loadProfileWithoutGroups() {
    return load(QStringLiteral("proxies:\n"
                               "  - {name: \"活节点\", type: socks5, server: 127.0.0.1, port: %1}\n"
                               "rules:\n"
                               "  - MATCH,DIRECT\n")
                    .arg(_livePort));
}

bool NodePeers::load(const QString& yaml) {
    // Shared by all instances, so each load in this process writes a new file: nodes-1.yaml, then
    // nodes-2.yaml.
    static int generation = 0;
    const QString path =
        Constants::homeDir.get() + QStringLiteral("/profiles/nodes-%1.yaml").arg(++generation);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(yaml.toUtf8()) < 0)
        return false;
    // Closing flushes the text to disk before the core is told to read it, since the request
    // carries only the path.
    file.close();
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("path"), path}}).toJson(QJsonDocument::Compact);
    return call(_coreAddress, "PUT", QStringLiteral("/configs?force=false"), body) == "ok";
}

// Gives an empty string when the core answers with an error or not at all.
QString NodePeers::proxies() const {
    return QString::fromUtf8(call(_coreAddress, "GET", QStringLiteral("/proxies")));
}

} // namespace pelora::test
