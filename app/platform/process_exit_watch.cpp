/*
 * Watches a process by its pid and reports its end through one signal. start() tries a pidfd with
 * a socket notifier first and falls back to a timer that probes the pid. Both ways lead to
 * reportExit(), whose flag lets only the first report through.
 */
#include "platform/process_exit_watch.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

#ifdef Q_OS_LINUX
#include <sys/syscall.h>
#endif

namespace pelora {

namespace {
constexpr std::chrono::milliseconds probeInterval{500};

bool processGone(qint64 pid) {
    // Signal 0 checks without sending anything. A failure with EPERM means the process exists but
    // may not be signalled, so only ESRCH counts as gone.
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}
} // namespace

ProcessExitWatch::ProcessExitWatch(qint64 pid, QObject* parent) : QObject(parent), _pid(pid) {}

ProcessExitWatch::~ProcessExitWatch() {
    // The notifier has to go before its descriptor is closed, or it would watch a number that is
    // no longer valid.
    _notifier.reset();
    if (_pidfd >= 0)
        ::close(_pidfd);
}

void ProcessExitWatch::start() {
#ifdef Q_OS_LINUX
    _pidfd = int(::syscall(SYS_pidfd_open, pid_t(_pid), 0));
    if (_pidfd >= 0) {
        // A pidfd becomes readable when its process ends.
        _notifier = std::make_unique<QSocketNotifier>(_pidfd, QSocketNotifier::Read);
        connect(_notifier.get(), &QSocketNotifier::activated, this, &ProcessExitWatch::reportExit);
        return;
    }
    if (errno == ESRCH) {
        QMetaObject::invokeMethod(this, &ProcessExitWatch::reportExit, Qt::QueuedConnection);
        return;
    }
#endif
    // No pidfd (an older kernel, or another system): probe instead.
    connect(&_probe, &QTimer::timeout, this, [this] {
        if (processGone(_pid))
            reportExit();
    });
    _probe.start(probeInterval);
    // Checks at once instead of after the first 500 ms. Should the timer report as well,
    // `_reported` drops the second one.
    if (processGone(_pid))
        QMetaObject::invokeMethod(this, &ProcessExitWatch::reportExit, Qt::QueuedConnection);
}

void ProcessExitWatch::reportExit() {
    if (_reported)
        return;
    _reported = true;
    _probe.stop();
    // A pidfd stays readable after the end, so an enabled notifier would keep firing.
    if (_notifier)
        _notifier->setEnabled(false);
    emit exited();
}

} // namespace pelora
