/*
 * Lets one instance run per runtime directory and passes the arguments of later starts to it.
 * claim() tries the lock file first: the winner listens on a local socket, while a loser connects
 * there and sends its arguments. The receiver answers with one byte once it has read the whole
 * list, and only that byte makes the hand-over count. The list then leaves through
 * argumentsReceived().
 */
#include "platform/single_instance.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <stdexcept>

namespace pelora {

namespace {

constexpr auto lockName = "pelora.lock";
constexpr auto socketName = "pelora.socket";
// A hand-over carries a few arguments; anything larger is not from a client.
constexpr qint64 largestMessage = 64 * 1024;
// The first instance may hold the lock a moment before it listens.
constexpr int handOverPatienceMs = 5000;
// Fixed for both ends, so that two builds with different Qt versions still read each other's
// messages.
constexpr QDataStream::Version streamVersion = QDataStream::Qt_6_4;
constexpr char acknowledgement = '\1';

} // namespace

SingleInstance::SingleInstance(QString runtimeDirectory, QObject* parent)
    : QObject(parent), _directory(std::move(runtimeDirectory)) {
    // Only the user who runs the program may connect.
    _server.setSocketOptions(QLocalServer::UserAccessOption);
    // Empties the queue of waiting connections; nextPendingConnection() gives null when none is
    // left.
    connect(&_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* connection = _server.nextPendingConnection())
            receive(connection);
    });
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultRuntimeDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

SingleInstance::Claim SingleInstance::claim(const QStringList& arguments) {
    if (!QDir().mkpath(_directory))
        throw std::runtime_error("cannot create the runtime directory " + _directory.toStdString());
    const QString lockPath = QDir(_directory).filePath(QString::fromLatin1(lockName));
    auto lock = std::make_unique<QLockFile>(lockPath);
    // Only a lock whose process is gone is stale, however old it is.
    lock->setStaleLockTime(0);
    // With a timeout of 0 it tries without waiting, since a running instance may hold the lock for
    // hours.
    if (lock->tryLock(0)) {
        // QLockFile releases the lock when it is destroyed, so the object has to live as long as
        // the claim.
        _lock = std::move(lock);
        listen();
        return Claim::First;
    }
    // LockFailedError means that somebody else holds the lock. With other errors, such as a
    // missing permission, there is no known instance to hand over to.
    if (lock->error() != QLockFile::LockFailedError)
        throw std::runtime_error("cannot create the lock file " + lockPath.toStdString());
    if (handOver(arguments))
        return Claim::HandedOver;
    throw std::runtime_error(
        "another Pelora is running but does not answer on " +
        QDir(_directory).filePath(QString::fromLatin1(socketName)).toStdString());
}

void SingleInstance::listen() {
    const QString path = QDir(_directory).filePath(QString::fromLatin1(socketName));
    // A socket file left by a crashed instance would make listening fail; the lock
    // says nobody else owns it now.
    QLocalServer::removeServer(path);
    if (!_server.listen(path))
        throw std::runtime_error("cannot listen on " + path.toStdString() + ": " +
                                 _server.errorString().toStdString());
}

bool SingleInstance::handOver(const QStringList& arguments) {
    const QString path = QDir(_directory).filePath(QString::fromLatin1(socketName));
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    out.setVersion(streamVersion);
    out << arguments;

    // One deadline for all tries together: if connecting takes 2000 ms, writing and the answer
    // share the remaining 3000.
    const QDeadlineTimer deadline(handOverPatienceMs);
    while (!deadline.hasExpired()) {
        // Each try starts with a fresh socket, so nothing of a failed one carries over.
        QLocalSocket socket;
        socket.connectToServer(path);
        if (!socket.waitForConnected(int(deadline.remainingTime()))) {
            // Connecting fails at once while nobody listens; without the pause the loop would spin
            // until the deadline.
            QThread::msleep(100);
            continue;
        }
        socket.write(message);
        if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
            continue;
        // The answer says the running instance has read every argument.
        if (socket.waitForReadyRead(int(deadline.remainingTime())) &&
            socket.read(1) == QByteArray(1, acknowledgement))
            return true;
    }
    return false;
}

void SingleInstance::receive(QLocalSocket* connection) {
    // The socket belonged to the server until now. It deletes itself on disconnect, which also
    // ends the lambda below, as the socket is its context.
    connection->setParent(this);
    connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
    connect(connection, &QLocalSocket::readyRead, connection, [this, connection] {
        // Checked before decoding, so that an oversized message is not turned into strings: 65536
        // waiting bytes pass, 65537 end the connection.
        if (connection->bytesAvailable() > largestMessage) {
            connection->abort();
            return;
        }
        QDataStream in(connection);
        in.setVersion(streamVersion);
        // A message may arrive in pieces. If the list is incomplete, the transaction puts the
        // bytes back, and the next readyRead starts again from the beginning.
        in.startTransaction();
        QStringList arguments;
        in >> arguments;
        if (!in.commitTransaction()) {
            // ReadPastEnd means that more bytes may still complete the list; any other failure is
            // malformed data that waiting cannot mend.
            if (in.status() != QDataStream::ReadPastEnd)
                connection->abort();
            return;
        }
        connection->write(QByteArray(1, acknowledgement));
        // Closes only after the pending answer has been written, so the sender still gets its
        // byte.
        connection->disconnectFromServer();
        emit argumentsReceived(arguments);
    });
}

} // namespace pelora
