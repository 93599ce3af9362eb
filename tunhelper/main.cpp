// pelora-tun-helper: creates the TUN device and its routes for a Pelora core
// that runs without CAP_NET_ADMIN, hands the device over, marks the core's
// own sockets, and removes everything once the core lets go. Installed with
// that one capability, it takes no arguments and serves only the process that
// started it, over the socket pair end it inherits as descriptor 3.
#include "helper_session.h"
#include "tun/helper_protocol.h"

#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A socket pair end made by our parent, running as our own user.
bool is_parents_socket(int socket) {
    int type = 0, domain = 0;
    socklen_t size = sizeof(int);
    if (getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_SEQPACKET)
        return false;
    size = sizeof(int);
    if (getsockopt(socket, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0 || domain != AF_UNIX)
        return false;
    ucred peer{};
    size = sizeof peer;
    if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return false;
    return peer.uid == getuid() && peer.pid == getppid();
}

void wake(int) {}

} // namespace

int main(int argc, char**) {
    const int socket = vortan::tun::helper::inherited_socket;
    if (argc != 1 || !is_parents_socket(socket)) {
        std::cerr << "pelora-tun-helper is started by the Pelora core, never by hand\n";
        return 2;
    }
    // Nothing it runs gains rights beyond those handed on.
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    fcntl(socket, F_SETFD, FD_CLOEXEC);
    if (chdir("/") != 0)
        return 2;
    // These end the helper the orderly way, through its wait for requests.
    sigset_t ending;
    sigemptyset(&ending);
    struct sigaction action {};
    action.sa_handler = wake;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        sigaddset(&ending, signal);
        sigaction(signal, &action, nullptr);
    }
    signal(SIGPIPE, SIG_IGN);
    sigprocmask(SIG_BLOCK, &ending, nullptr);
    return pelora::tunhelper::HelperSession(socket).run();
}
