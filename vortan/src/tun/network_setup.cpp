/*
 * Builds the `ip` command lists for a TUN device and runs them as child processes. plan_network
 * only makes lists; run_ip executes one command, waits for it and turns a failure into text.
 * start_watchdog leaves a shell blocked on a pipe whose write end this process holds, so that the
 * pipe closing at this process's end sets off the rule deletions. An orderly end calls
 * stop_watchdog first and runs the teardown after it.
 */
#include "tun/network_setup.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vortan::tun {

namespace {

// Where Debian and its relatives put `ip`; owned by root, unlike any folder of PATH may be.
constexpr const char* system_ip_paths[] = {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"};

// The system's own `ip`, so that neither PATH nor a folder in it chooses
// what runs with network rights.
const char* system_ip() {
    for (const char* path : system_ip_paths)
        if (access(path, X_OK) == 0)
            return path;
    return nullptr;
}

const std::string no_ip_reason = "cannot run ip: none of /usr/sbin/ip, /sbin/ip, /usr/bin/ip, "
                                 "/bin/ip exists (Debian's package iproute2)";

} // namespace

NetworkPlan plan_network(const DeviceNetwork& network) {
    const std::string& dev = network.device;
    const std::string table = std::to_string(route_table);
    const std::string priority = std::to_string(rule_priority);
    const std::string mark = std::to_string(bypass_mark);
    NetworkPlan plan;
    plan.setup = {
        // "replace" takes over what a device of this name still has.
        {"-4", "addr", "replace", network.address_v4, "dev", dev},
        // Without duplicate detection the address is usable at once.
        {"-6", "addr", "replace", std::string(device_address_v6) + "/126", "dev", dev, "nodad"},
        {"link", "set", "dev", dev, "mtu", std::to_string(network.mtu), "up"},
    };
    // Without auto_route only the addresses and the link are set, and teardown and leftovers stay
    // empty.
    if (network.auto_route) {
        for (const char* family : {"-4", "-6"}) {
            // The device is up by now, which a route through it needs, and the route stands before
            // the rule that sends packets to its table.
            plan.setup.push_back(
                {family, "route", "replace", "default", "dev", dev, "table", table});
            // bypass_mark 0x504c is written as 20556 in decimal, the same number as the table, so
            // the rule reads: packets not marked 20556 look in table 20556.
            plan.setup.push_back(
                {family, "rule", "add", "not", "fwmark", mark, "table", table, "pref", priority});
        }
        for (const char* family : {"-4", "-6"}) {
            plan.teardown.push_back(
                {family, "rule", "del", "not", "fwmark", mark, "table", table, "pref", priority});
            plan.teardown.push_back({family, "route", "flush", "table", table});
            // Matches by priority alone, so a rule whose mark or table differs from this plan's is
            // found too.
            plan.leftovers.push_back({family, "rule", "del", "pref", priority});
        }
    }
    return plan;
}

std::optional<std::string> run_ip(const Command& arguments) {
    const char* program = system_ip();
    if (!program)
        return no_ip_reason;
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0)
        return std::string("cannot run ip: ") + std::strerror(errno);
    std::vector<std::string> words = {"ip"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 2);
    pid_t pid = 0;
    char* no_environment[] = {nullptr};
    int spawned = posix_spawn(&pid, program, &actions, nullptr, argv.data(), no_environment);
    posix_spawn_file_actions_destroy(&actions);
    // Unless our copy of the write end is closed, the read below never sees the end of input.
    close(pipe_ends[1]);
    std::string error;
    if (spawned == 0) {
        char buffer[512];
        ssize_t n;
        // Reads to the end before waitpid: a child with more to say than the pipe holds would
        // otherwise block, and both would wait forever.
        while ((n = read(pipe_ends[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0)
                error.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipe_ends[0]);
    std::string line;
    for (const auto& word : words)
        line += (line.empty() ? "" : " ") + word;
    if (spawned != 0)
        return "cannot run \"" + line + "\": " + std::strerror(spawned);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return std::nullopt;
    while (!error.empty() && (error.back() == '\n' || error.back() == ' '))
        error.pop_back();
    return "\"" + line + "\" failed: " + (error.empty() ? "no reason given" : error);
}

Watchdog start_watchdog(const std::vector<Command>& teardown) {
    const char* ip = system_ip();
    if (!ip)
        return {};
    // Only builtins wait for the end of input, so the empty environment does.
    // The rules are made of our fixed numbers only.
    std::string script = "while read -r line; do :; done";
    // Each rule adds a part such as "; /usr/sbin/ip -4 rule del not fwmark 20556 table 20556 pref
    // 9045"; the semicolons let the IPv6 deletion run even when the IPv4 one fails.
    for (const auto& command : teardown) {
        if (command.size() < 2 || command[1] != "rule")
            continue;
        script += std::string("; ") + ip;
        for (const auto& word : command)
            script += " " + word;
    }
    int pipe_ends[2];
    // Close-on-exec keeps the write end out of other programs started later, whose copy would hold
    // the pipe open after this process ended.
    if (pipe2(pipe_ends, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // It must hold none of the core's sockets open after the core is gone.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Signals meant for the core's process group leave it alone.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::string shell = "/bin/sh", option = "-c";
    char* argv[] = {shell.data(), option.data(), script.data(), nullptr};
    pid_t pid = -1;
    char* no_environment[] = {nullptr};
    int spawned = posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv, no_environment);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(pipe_ends[0]);
    if (spawned != 0) {
        close(pipe_ends[1]);
        return {};
    }
    return {pid, pipe_ends[1]};
}

void stop_watchdog(Watchdog& watchdog) {
    // A watchdog that never started has pid -1, and kill with -1 would signal every process it
    // may.
    if (watchdog.pid > 0) {
        // Killing comes before closing the pipe, as end of input would make the shell run its
        // deletions; waitpid then confirms the end and reaps the child.
        kill(watchdog.pid, SIGKILL);
        int status = 0;
        while (waitpid(watchdog.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (watchdog.pipe >= 0)
        close(watchdog.pipe);
    // Reset so that a second stop neither signals a reused pid nor closes a reused descriptor.
    watchdog = {};
}

} // namespace vortan::tun
