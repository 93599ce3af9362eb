// Accepts controller connections on a loopback address.
#pragma once

#include "asio_prelude.h"

#include <memory>
#include <string>

namespace vortan {

class Core;

class ControllerListener : public std::enable_shared_from_this<ControllerListener> {
public:
    // Listens on host:port, or on a free port of that host when the port is
    // taken. Throws std::runtime_error when the host is not a loopback address
    // or nothing can be opened.
    static std::shared_ptr<ControllerListener> open(Core& core, const std::string& host,
                                                    std::uint16_t port);
    ControllerListener(Core& core, tcp::acceptor acceptor);

    // "host:port" as the controller listens.
    std::string address() const;

private:
    awaitable<void> accept_loop();

    Core& core_;
    tcp::acceptor acceptor_;
    tcp::endpoint endpoint_;
};

} // namespace vortan
