#pragma once

#include <QObject>
#include <QString>
#include <QTcpServer>

namespace pelora::test {

// What the QML tests read and set outside the screens: the session values the
// guard reads, files of the home directory, the core's live settings and the
// system proxy settings as another process sees them.
class TestSupport : public QObject {
    Q_OBJECT

public:
    // Logged in or not, with an ISO 8601 expiry ("" never expires).
    Q_INVOKABLE void setSession(bool loggedIn, const QString& expireIn);
    Q_INVOKABLE void setLatestVersion(const QString& version);
    Q_INVOKABLE QString homeDir() const;
    Q_INVOKABLE bool fileExists(const QString& name) const;
    Q_INVOKABLE qint64 fileSize(const QString& name) const;
    Q_INVOKABLE QString readFile(const QString& name) const;
    // The body of the core's GET /configs.
    Q_INVOKABLE QString coreConfigs() const;
    // `gsettings get schema key`, run as a separate process.
    Q_INVOKABLE QString gsettings(const QString& schema, const QString& key) const;
    // Removes a file of the home directory, as if it had never been there.
    Q_INVOKABLE void removeFile(const QString& name) const;
    // A port on 127.0.0.1 that was free a moment ago.
    Q_INVOKABLE int freePort() const;
    // Listens on a free port of 127.0.0.1, as another program would, until released.
    Q_INVOKABLE int holdPort();
    Q_INVOKABLE void releasePort();
    Q_INVOKABLE QString applicationVersion() const;

private:
    QTcpServer _heldPort;
};

} // namespace pelora::test
