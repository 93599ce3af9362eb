/*
 * Carries a signal from its handler into the event loop through a socket pair: the handler writes
 * the signal number as one byte to end 0, and a notifier on end 1 reads it and emits received().
 * The pair is shared by the whole process, because a plain signal handler has no object to reach
 * it through.
 */
#include "platform/termination_signals.h"

#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace pelora {

namespace {

// The handler may only write to a descriptor; the event loop reads the other end.
int signalPipe[2] = {-1, -1};

void onSignal(int signalNumber) {
    // One byte is enough for the signals installed here: SIGINT is 2 and SIGTERM is 15.
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
}

void install(int signalNumber, void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets many interrupted system calls resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(signalNumber, &action, nullptr);
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        throw std::runtime_error("cannot create the pipe for termination signals");
    // Programs the client starts must not inherit the pipe.
    ::fcntl(signalPipe[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(signalPipe[1], F_SETFD, FD_CLOEXEC);
    _notifier = std::make_unique<QSocketNotifier>(signalPipe[1], QSocketNotifier::Read);
    connect(_notifier.get(), &QSocketNotifier::activated, this, [this] {
        // One byte is taken per activation; if two signals are waiting, the notifier fires again
        // for the second.
        unsigned char byte = 0;
        if (::read(signalPipe[1], &byte, 1) == 1)
            emit received(int(byte));
    });
    // The handlers come last, once the pair and its reader exist.
    install(SIGTERM, onSignal);
    install(SIGINT, onSignal);
}

TerminationSignals::~TerminationSignals() {
    // Default handling returns first, so no handler can write to a closed descriptor; the notifier
    // goes before the descriptor it watches.
    install(SIGTERM, SIG_DFL);
    install(SIGINT, SIG_DFL);
    _notifier.reset();
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

} // namespace pelora
