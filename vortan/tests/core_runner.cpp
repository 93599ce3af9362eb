// A core in a process of its own, for tests that run it somewhere else (a
// network namespace) or kill it: `vortan_core_runner HOME PORT` reads
// HOME/config.yaml, serves the controller on 127.0.0.1:PORT, writes the log to
// stderr and ends cleanly on SIGTERM or SIGINT.
#include "core.h"

#include <csignal>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: vortan_core_runner HOME PORT\n";
        return 2;
    }
    // Blocked before the core's threads start, so only sigwait sees them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    vortan::Core core;
    auto log = core.log().subscribe(
        vortan::LogLevel::Debug,
        [](vortan::LogLevel, const std::string& line) { std::cerr << line << std::endl; });
    core.set_home_dir(argv[1]);
    try {
        core.start_controller("127.0.0.1", static_cast<std::uint16_t>(std::stoi(argv[2])));
    } catch (const std::exception& error) {
        std::cerr << "cannot start the controller: " << error.what() << "\n";
        return 1;
    }
    if (auto failure = core.start_service())
        std::cerr << "config.yaml: " << *failure << "\n";
    int signal = 0;
    sigwait(&stop, &signal);
    return 0;
}
