#include "account_service.h"

#include <csignal>
#include <iostream>
#include <pthread.h>

int main(int argc, char** argv) {
    using namespace pelora::service;
    ServiceOptions options;
    try {
        options = parseServiceOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::invalid_argument& e) {
        std::cerr << "pelora-service: " << e.what() << "\n" << serviceUsage();
        return 2;
    }
    // SIGINT and SIGTERM are taken by sigwait below, not by a handler, so the server
    // stops and the database closes outside signal context. Blocked before any thread starts.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    try {
        AccountService service(options);
        std::cout << "listening on " << options.listenHost << ":" << service.port() << std::endl;
        service.start();
        int signal = 0;
        sigwait(&stopSignals, &signal);
        service.stop();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "pelora-service: " << e.what() << std::endl;
        return 1;
    }
}
