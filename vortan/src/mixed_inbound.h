// An inbound port that speaks HTTP proxy and SOCKS5 on one listener.
#pragma once

#include "asio_prelude.h"

#include <memory>
#include <mutex>
#include <string>

namespace vortan {

class Core;

enum InboundProtocol { inbound_http = 1, inbound_socks5 = 2, inbound_mixed = 3 };

class MixedInbound : public std::enable_shared_from_this<MixedInbound> {
public:
    // Throws boost::system::system_error when the port cannot be opened.
    static std::shared_ptr<MixedInbound> open(Core& core, const std::string& address,
                                              std::uint16_t port, int protocols);
    MixedInbound(Core& core, tcp::acceptor acceptor, int protocols);

    // Stops accepting at once; connections already accepted go on.
    void close();
    std::uint16_t port() const { return port_; }

private:
    void accept_next();

    // Guards the acceptor: close() comes from other threads than accepts.
    std::mutex mutex_;
    Core& core_;
    tcp::acceptor acceptor_;
    int protocols_;
    std::uint16_t port_;
};

} // namespace vortan
