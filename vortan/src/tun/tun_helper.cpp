/*
 * Runs the privileged helper as a child process and talks to it over one socket pair, a request
 * and its answer at a time. The constructor spawns the child; open_device() and mark() hold the
 * mutex over a whole exchange(), so threads take turns. exchange() reports its own failures as
 * answer text, which leaves its callers one string to judge. close() shuts the sending side, waits
 * for the helper to finish and reaps it; requests made after that fail at once.
 */
#include "tun/tun_helper.h"

#include "tun/descriptor_passing.h"
#include "tun/helper_protocol.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vortan::tun {

namespace {

constexpr const char* helper_name = "pelora-tun-helper";
// Setting up runs a dozen `ip` commands; a helper silent this long is stuck.
constexpr int answer_timeout_ms = 30000;
// Taking everything down again runs four.
constexpr int undo_timeout_ms = 10000;

// Also true when the peer has closed, since poll() then reports a hang-up; the read that follows
// tells a message from the end. A signal restarts the wait with the full timeout.
bool readable_within(int socket, int timeout_ms) {
    pollfd wanted{socket, POLLIN, 0};
    int ready;
    while ((ready = poll(&wanted, 1, timeout_ms)) < 0 && errno == EINTR) {
    }
    return ready > 0;
}

} // namespace

std::filesystem::path tun_helper_path() {
    // A non-empty variable wins over the program's own folder: a program at /opt/x/bin/core gives
    // /opt/x/bin/pelora-tun-helper. /usr/local/bin is used when the link cannot be read.
    const char* chosen = std::getenv("PELORA_TUN_HELPER");
    if (chosen && *chosen)
        return chosen;
    std::error_code error;
    auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    return (error ? std::filesystem::path("/usr/local/bin") : program.parent_path()) / helper_name;
}

TunHelper::TunHelper(const std::string& no_rights)
    : path_(tun_helper_path()), no_rights_(no_rights) {
    if (!std::filesystem::exists(path_))
        throw std::runtime_error(no_rights_ + ", and the TUN helper " + path_.string() +
                                 " that would create it is not installed: install Pelora with "
                                 "\"sudo cmake --install BUILD-FOLDER\", or start it as "
                                 "administrator");
    int pair[2];
    // SOCK_SEQPACKET keeps each message whole and, unlike datagrams, reports the peer's end, which
    // exchange() and close() depend on.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        throw std::runtime_error(no_rights_ +
                                 ", and the TUN helper cannot be reached: " + std::strerror(errno));
    // The helper's end becomes its descriptor 3, which dup2 must not skip.
    if (pair[1] == helper::inherited_socket) {
        int moved = fcntl(pair[1], F_DUPFD_CLOEXEC, helper::inherited_socket + 1);
        ::close(pair[1]);
        pair[1] = moved;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int standard : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, standard, "/dev/null",
                                         standard == 0 ? O_RDONLY : O_WRONLY, 0);
    // File actions run in the order they were added: closing everything above the target before
    // this dup2 could take its source away. The copy does not inherit close-on-exec, so it
    // survives into the helper.
    posix_spawn_file_actions_adddup2(&actions, pair[1], helper::inherited_socket);
    posix_spawn_file_actions_addclosefrom_np(&actions, helper::inherited_socket + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own session: a terminal's Ctrl-C for the program must not stop it
    // before it has removed the routes. The core's threads block signals it needs.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string program = path_.string();
    char* argv[] = {program.data(), nullptr};
    char* no_environment[] = {nullptr};
    // posix_spawn returns the error number instead of setting errno. The core's copy of the
    // helper's end is closed right after it, because while that stayed open the helper's death
    // would not read as an end on the core's side.
    int spawned = posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv, no_environment);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pair[1]);
    if (spawned != 0) {
        ::close(pair[0]);
        pid_ = -1;
        throw std::runtime_error(no_rights_ + ", and the TUN helper " + program +
                                 " does not start: " + std::strerror(spawned));
    }
    socket_ = pair[0];
}

TunHelper::~TunHelper() {
    close();
}

// The caller holds mutex_, which is not recursive, so it is not locked here.
std::string TunHelper::exchange(std::string_view request, int attached, int* received) {
    if (socket_ < 0)
        return "error the helper was let go";
    if (!send_message(socket_, request, attached))
        return "error the helper ended";
    if (!readable_within(socket_, answer_timeout_ms))
        return "error no answer within " + std::to_string(answer_timeout_ms / 1000) + " s";
    auto answer = receive_message(socket_, helper::max_message);
    if (!answer)
        return "error the helper ended without an answer";
    // The first descriptor goes to a caller that wants one and the others are closed, or they
    // would stay open in the core. For mark(), which passes a null `received`, that means whatever
    // arrives.
    for (int descriptor : answer->descriptors) {
        if (received && *received < 0)
            *received = descriptor;
        else
            ::close(descriptor);
    }
    return answer->text;
}

int TunHelper::open_device(const DeviceNetwork& network) {
    std::lock_guard lock(mutex_);
    int device = -1;
    auto answer = exchange(helper::open_request(network), -1, &device);
    if (answer == helper::ok_answer && device >= 0)
        return device;
    // A descriptor that came with any other answer has no owner yet. A good answer without a
    // descriptor also gets this far and is reported as one the helper should not give.
    if (device >= 0)
        ::close(device);
    if (answer == helper::no_capability_answer)
        throw std::runtime_error(no_rights_ + ", and the TUN helper " + path_.string() +
                                 " lacks CAP_NET_ADMIN: give it with \"sudo setcap "
                                 "cap_net_admin+ep " +
                                 path_.string() + "\"");
    std::string reason = answer.starts_with(helper::error_prefix)
                             ? answer.substr(helper::error_prefix.size())
                             : "an answer it should not give: " + answer;
    throw std::runtime_error("the TUN helper " + path_.string() +
                             " could not set up the TUN device " + network.device + ": " + reason);
}

bool TunHelper::mark(int socket) {
    std::lock_guard lock(mutex_);
    return exchange(helper::mark_request, socket, nullptr) == helper::ok_answer;
}

// May run twice, from TunMode::undo() and again from the destructor: the socket and the process id
// become -1 once released, so the second call does nothing. It first waits for an exchange in
// progress.
void TunHelper::close() {
    std::lock_guard lock(mutex_);
    if (socket_ >= 0) {
        // The helper undoes its work once it reads the end, then ends too.
        shutdown(socket_, SHUT_WR);
        // Late messages are read and dropped until the helper closes its end or stays silent for
        // the whole timeout.
        while (readable_within(socket_, undo_timeout_ms) &&
               receive_message(socket_, helper::max_message)) {
        }
        ::close(socket_);
        socket_ = -1;
    }
    if (pid_ > 0) {
        int status = 0;
        // Zero means the helper is still running. After the kill the wait blocks, so that no
        // zombie is left.
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        pid_ = -1;
    }
}

} // namespace vortan::tun
