#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>

namespace pelora {

// Tells when another process (not a child) has ended: a pidfd on Linux, else a
// probe with kill(pid, 0) twice a second.
class ProcessExitWatch : public QObject {
    Q_OBJECT

public:
    explicit ProcessExitWatch(qint64 pid, QObject* parent = nullptr);
    ~ProcessExitWatch() override;

    // Starts watching; `exited` comes once, from the event loop, also when the
    // process is already gone.
    void start();

signals:
    void exited();

private:
    void reportExit();

    qint64 _pid;
    int _pidfd = -1;
    std::unique_ptr<QSocketNotifier> _notifier;
    QTimer _probe;
    bool _reported = false;
};

} // namespace pelora
