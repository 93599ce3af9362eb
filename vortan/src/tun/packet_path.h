// The packets of a TUN device: TCP handed to the kernel's own TCP through the
// address translation (tcp_nat.h) and served at a local listener, UDP relayed
// per flow through the core's routing, DNS to the hijacked ports answered with
// fake addresses, ICMP echo answered here. Every flow goes through the same
// rules and outbounds as the mixed port.
#pragma once

#include "asio_prelude.h"
#include "tun/dns_client.h"
#include "tun/fake_ip_pool.h"
#include "tun/packet.h"
#include "tun/tcp_nat.h"
#include "wire/destination.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vortan {
class Core;
}

namespace vortan::tun {

struct PacketPathConfig {
    int device_fd = -1; // taken over by the path
    int mtu = 1500;
    bool ipv6 = false;
    bool fake_ip = true;
    std::vector<HijackTarget> dns_hijack;
    IpAddress device_v6;
    IpAddress relay_v6;
};

class PacketPath : public std::enable_shared_from_this<PacketPath> {
public:
    // The device is read on `executor`, a thread of TUN mode's own.
    PacketPath(Core& core, asio::any_io_executor executor, PacketPathConfig config,
               std::shared_ptr<FakeIpPool> pool, std::shared_ptr<DnsClient> dns);

    // Binds the listeners (the device's addresses must be set) and starts
    // reading; throws std::runtime_error when a listener cannot be bound.
    void start();
    // Closes the device and the listeners; flows in progress end on their own.
    // Both run on the path's executor.
    void stop();

private:
    struct UdpFlow;

    static awaitable<void> read_device(std::shared_ptr<PacketPath> self);
    static awaitable<void> accept(std::shared_ptr<PacketPath> self, tcp::acceptor& listener);
    static awaitable<void> serve(Core& core, tcp::socket socket, Destination destination);
    static awaitable<void> answer_dns(std::shared_ptr<PacketPath> self, Packet packet,
                                      std::vector<std::uint8_t> bytes);
    static awaitable<void> open_udp_flow(std::shared_ptr<PacketPath> self,
                                         std::shared_ptr<UdpFlow> flow);
    static awaitable<void> sweep_udp_flows(std::shared_ptr<PacketPath> self);

    void handle(std::span<std::uint8_t> bytes);
    void handle_tcp(const Packet& packet, std::span<std::uint8_t> bytes);
    void handle_udp(const Packet& packet, std::span<std::uint8_t> bytes);
    bool hijacked(const Endpoint& destination) const;
    // Where a flow to `target` really goes: the name behind a fake address.
    std::optional<Destination> destination_of(const Endpoint& target) const;
    void write_packet(std::span<const std::uint8_t> bytes);

    Core& core_;
    PacketPathConfig config_;
    std::shared_ptr<FakeIpPool> pool_;
    std::shared_ptr<DnsClient> dns_;
    asio::posix::stream_descriptor device_;
    tcp::acceptor listener_v4_;
    tcp::acceptor listener_v6_;
    Endpoint listening_v4_;
    Endpoint listening_v6_;
    asio::steady_timer sweep_timer_;
    TcpNat nat_;
    std::map<std::pair<Endpoint, Endpoint>, std::shared_ptr<UdpFlow>> udp_flows_;
};

} // namespace vortan::tun
