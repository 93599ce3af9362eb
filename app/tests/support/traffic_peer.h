#pragma once

#include <QObject>
#include <QTcpServer>
#include <vector>

class QTcpSocket;

namespace pelora::test {

// Traffic through the core's mixed port: an origin on 127.0.0.1 that streams
// bytes to each client for as long as it stays connected, and clients that
// reach it by CONNECT through the core and read all it sends.
class TrafficPeer : public QObject {
    Q_OBJECT
    // Clients whose connection is still open.
    Q_PROPERTY(int openDownloads READ openDownloads NOTIFY openDownloadsChanged)

public:
    // Each client gets `chunkBytes` every `intervalMs`.
    explicit TrafficPeer(int chunkBytes = 16 * 1024, int intervalMs = 50,
                         QObject* parent = nullptr);
    ~TrafficPeer() override;

    Q_INVOKABLE int originPort() const { return _origin.serverPort(); }
    // Starts one download through the proxy at 127.0.0.1:mixedPort.
    Q_INVOKABLE void startDownload(int mixedPort);
    // Asks the proxy for a port where nothing listens, so the core logs a warning.
    Q_INVOKABLE void connectToClosedPort(int mixedPort);
    // Ends every client connection from this side.
    Q_INVOKABLE void stopDownloads();
    int openDownloads() const { return _openDownloads; }

signals:
    void openDownloadsChanged();

private:
    void serve(QTcpSocket* socket);
    void connectThrough(int mixedPort, quint16 targetPort, bool download);

    QTcpServer _origin;
    int _chunkBytes;
    int _intervalMs;
    int _openDownloads = 0;
    std::vector<QTcpSocket*> _clients;
};

} // namespace pelora::test
