#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <string>

namespace pelora::service {

// A VMess node over WebSocket on a 127.0.0.1 port: each connection upgrades on
// the node's path, then its binary messages carry the AEAD request header and
// the chunks of both directions, relayed to the destination it names (TCP only).
// The UUID and the path are made at start and handed out only in the
// subscription profile.
class VmessWebSocketNode {
public:
    static constexpr const char* kCipher = "auto";

    VmessWebSocketNode(boost::asio::io_context& io, std::string uuid, std::string path);

    std::uint16_t port() const { return port_; }
    const std::string& uuid() const { return uuid_; }
    const std::string& path() const { return path_; }

private:
    std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
    std::uint16_t port_;
    std::string uuid_;
    std::string path_;
};

} // namespace pelora::service
