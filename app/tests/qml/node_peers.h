#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QTcpServer>
#include <vector>

class QTcpSocket;

namespace pelora::test {

// What the nodes screen is tested against: a live SOCKS5 node (microsocks), dead
// ones, one that accepts and never answers, profiles of them loaded straight into
// the real core, and a relay in front of the core's controller that can be cut
// to stop the core as the client sees it.
class NodePeers : public QObject {
    Q_OBJECT

public:
    // `coreAddress` is where the core's controller really listens; `testUrl` is
    // the loopback page the url-test group measures with.
    NodePeers(const QString& coreAddress, const QString& testUrl);
    ~NodePeers() override;

    // "127.0.0.1:PORT" of the relay; the client talks to the core through it.
    QString relayAddress() const;

    // Loads a profile: the live, silent and dead nodes, a Selector group
    // "节点选择" with them, DIRECT and a url-test group, and a Selector group
    // "备用" with `spareCount` more dead nodes. True when the core took it.
    Q_INVOKABLE bool loadProfile(int spareCount);
    // A profile of two nodes and no group.
    Q_INVOKABLE bool loadProfileWithoutGroups();
    // The body of the core's GET /proxies, straight from the core.
    Q_INVOKABLE QString proxies() const;
    // Connections the silent node has accepted so far.
    Q_INVOKABLE int heldBySilentNode() const { return _silentConnections; }
    // Drops every relayed connection and refuses new ones until restoreCore.
    Q_INVOKABLE void cutCore();
    Q_INVOKABLE void restoreCore();

private:
    bool load(const QString& yaml);
    void relay(QTcpSocket* client);

    QString _coreAddress;
    QString _testUrl;
    QProcess _microsocks;
    quint16 _livePort = 0;
    QTcpServer _silentNode;
    int _silentConnections = 0;
    QTcpServer _relay;
    quint16 _relayPort = 0;
    std::vector<QTcpSocket*> _relayed;
};

} // namespace pelora::test
