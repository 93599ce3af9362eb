// A proxy port: HTTP proxy, SOCKS5 or both on one listener, told apart by the
// first byte a client sends.
#pragma once

#include "asio_prelude.h"
#include "listener.h"

#include <memory>
#include <string>

namespace vortan {

class Core;

enum InboundProtocol { inbound_http = 1, inbound_socks5 = 2, inbound_mixed = 3 };

class InboundPort {
public:
    // Throws boost::system::system_error when the port cannot be opened.
    static std::shared_ptr<InboundPort> open(Core& core, const std::string& address,
                                             std::uint16_t port, int protocols);
    explicit InboundPort(std::shared_ptr<Listener> listener);

    // Stops accepting at once; connections already accepted go on.
    void close() { listener_->close(); }
    std::uint16_t port() const { return listener_->endpoint().port(); }

private:
    std::shared_ptr<Listener> listener_;
};

} // namespace vortan
