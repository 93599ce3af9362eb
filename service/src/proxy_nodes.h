#pragma once

#include "shadowsocks_node.h"
#include "vmess_websocket_node.h"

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
    std::string type = "socks5"; // or "ss", "vmess"
    std::uint16_t port = 0;
    std::chrono::milliseconds delay{0};
    bool alive = true;      // false for the node whose port nobody listens on
    std::string cipher{};   // ss and vmess
    std::string password{}; // ss only
    std::string uuid{};     // vmess only
    std::string wsPath{};   // vmess only: its WebSocket path
    std::string wsHost{};   // vmess only: the Host header of its upgrade
};

// A few SOCKS5 servers on 127.0.0.1 free ports, each answering CONNECT after its
// own added delay, a Shadowsocks node, a VMess-over-WebSocket node and one dead node, so delay
// tests and node switching in the client show real differences and more than one node kind.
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
    std::unique_ptr<ShadowsocksNode> shadowsocks_;
    std::unique_ptr<VmessWebSocketNode> vmess_;
    std::thread thread_;
};

} // namespace pelora::service
