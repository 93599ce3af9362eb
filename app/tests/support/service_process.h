#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace pelora::test {

// The real pelora-service (PELORA_SERVICE_BIN) on a free port of 127.0.0.1 with a
// fresh data directory; it runs for the fixture's lifetime.
class ServiceProcess {
public:
    // Starts the service and waits for its "listening on 127.0.0.1:PORT" line;
    // throws std::runtime_error saying what went wrong.
    explicit ServiceProcess(const QStringList& extraArguments = {});
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    int port() const { return _port; }
    // "http://127.0.0.1:PORT"
    QString baseUrl() const;
    QString dataDir() const { return _data.path(); }

private:
    QTemporaryDir _data;
    QProcess _process;
    int _port = 0;
};

} // namespace pelora::test
