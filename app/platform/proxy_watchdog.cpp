#include "platform/proxy_watchdog.h"

#include <QCoreApplication>
#include <QFile>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pelora {

namespace {

// posix_spawn's attributes and file actions, released however spawning ends.
struct SpawnSetup {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;

    SpawnSetup() {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

} // namespace

ProxyWatchdog::ProxyWatchdog(QString program) : _program(std::move(program)) {}

bool ProxyWatchdog::running() {
    if (_pid == 0)
        return false;
    int status = 0;
    const pid_t result = ::waitpid(_pid, &status, WNOHANG);
    if (result == 0)
        return true;
    // Ended (and now reaped), or no longer ours to wait for.
    _pid = 0;
    return false;
}

void ProxyWatchdog::ensureRunning(const QString& recordPath) {
    if (running())
        return;
    const QByteArray program = QFile::encodeName(_program);
    const QByteArray client = QByteArray::number(QCoreApplication::applicationPid());
    const QByteArray record = QFile::encodeName(recordPath);
    char* const arguments[] = {const_cast<char*>(program.constData()),
                               const_cast<char*>(client.constData()),
                               const_cast<char*>(record.constData()), nullptr};

    SpawnSetup setup;
    // Its own session and process group; default signal handling and no blocked
    // signals whatever the client's threads had.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    posix_spawnattr_setflags(&setup.attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // It reads nothing and holds no pipe of the client's open; its warnings go
    // where the client's go.
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, program.constData(), &setup.actions, &setup.attributes,
                                    arguments, environ);
    if (error != 0)
        throw std::runtime_error("cannot start the proxy watchdog " + program.toStdString() + ": " +
                                 std::strerror(error));
    _pid = pid;
}

void ProxyWatchdog::stop() {
    if (!running())
        return;
    // Its own child until reaped, so the pid cannot belong to anyone else yet.
    ::kill(_pid, SIGTERM);
    int status = 0;
    while (::waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
    }
    _pid = 0;
}

} // namespace pelora
