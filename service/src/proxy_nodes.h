#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace pelora::service {

struct ProxyNode {
    std::string name;
    std::uint16_t port = 0;
    std::chrono::milliseconds delay{0};
    bool alive = true; // false for the node whose port nobody listens on
};

// A few SOCKS5 servers on 127.0.0.1 free ports, each answering CONNECT after its
// own added delay, plus one dead node, so delay tests and node switching in the
// client show real differences.
class ProxyNodePool {
public:
    explicit ProxyNodePool(const std::vector<std::chrono::milliseconds>& delays);
    ~ProxyNodePool();
    ProxyNodePool(const ProxyNodePool&) = delete;
    ProxyNodePool& operator=(const ProxyNodePool&) = delete;

    const std::vector<ProxyNode>& nodes() const { return nodes_; }

private:
    boost::asio::io_context io_;
    // Bound but never listening: connections to the dead node are refused, and no
    // other program can take its port while the pool lives.
    boost::asio::ip::tcp::socket deadPortHolder_{io_};
    std::vector<ProxyNode> nodes_;
    std::thread thread_;
};

} // namespace pelora::service
