#pragma once

#include <QString>
#include <sys/types.h>

namespace pelora {

// The client's handle on its watchdog process: a program of its own, in a
// session of its own so that a signal to the client's process group spares it,
// which switches the desktop's proxy off as soon as the client dies.
class ProxyWatchdog {
public:
    // `program` is started as: program <client pid> <record path>.
    explicit ProxyWatchdog(QString program);
    // A watchdog still running stays: the proxy may still be set.
    ~ProxyWatchdog() = default;
    ProxyWatchdog(const ProxyWatchdog&) = delete;
    ProxyWatchdog& operator=(const ProxyWatchdog&) = delete;

    // Starts one unless one is running; throws when it cannot start.
    void ensureRunning(const QString& recordPath);
    // Ends the running one and waits for it.
    void stop();

private:
    // Reaps it when it has ended.
    bool running();

    QString _program;
    pid_t _pid = 0;
};

} // namespace pelora
