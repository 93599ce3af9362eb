// Accepts controller connections on a loopback address.
#pragma once

#include "asio_prelude.h"
#include "listener.h"

#include <memory>
#include <string>

namespace vortan {

class Core;

class ControllerListener {
public:
    // Listens on host:port, or on a free port of that host when the port is
    // taken. Throws std::runtime_error when the host is not a loopback address
    // or nothing can be opened.
    static std::shared_ptr<ControllerListener> open(Core& core, const std::string& host,
                                                    std::uint16_t port);
    explicit ControllerListener(std::shared_ptr<Listener> listener);

    // "host:port" as the controller listens.
    std::string address() const;

private:
    std::shared_ptr<Listener> listener_;
};

} // namespace vortan
