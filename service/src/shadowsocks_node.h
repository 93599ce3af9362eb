#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <string>

namespace pelora::service {

// A Shadowsocks AEAD node on a 127.0.0.1 port: every connection is decrypted,
// connected to the destination in its first chunk and relayed both ways. The
// password is made at start and handed out only in the subscription profile.
class ShadowsocksNode {
public:
    static constexpr const char* kCipher = "aes-128-gcm";

    ShadowsocksNode(boost::asio::io_context& io, std::string password);

    std::uint16_t port() const { return port_; }
    const std::string& password() const { return password_; }

private:
    std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
    std::uint16_t port_;
    std::string password_;
};

} // namespace pelora::service
