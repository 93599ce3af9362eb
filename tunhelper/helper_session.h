// The helper's work for the one core that started it: requests read from the
// inherited socket and answered, until the core lets go of the socket (or a
// signal ends the helper); then everything it set up is removed again.
#pragma once

#include "tun/descriptor_passing.h"
#include "tun/network_setup.h"

#include <optional>
#include <string>

namespace pelora::tunhelper {

class HelperSession {
public:
    explicit HelperSession(int socket) : socket_(socket) {}
    // Serves until the end; the process's exit status.
    int run();

private:
    std::optional<vortan::tun::ReceivedMessage> next_message();
    void answer(const vortan::tun::ReceivedMessage& message);
    std::string open(const vortan::tun::DeviceNetwork& network, int& device);
    std::string mark(int socket);
    void undo();

    int socket_;
    std::optional<vortan::tun::NetworkPlan> opened_;
    vortan::tun::Watchdog watchdog_;
};

} // namespace pelora::tunhelper
