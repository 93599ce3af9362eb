// TUN mode's upstream DNS: the profile's `dns` name servers (plain UDP ones),
// else the system's. Its sockets carry the bypass mark, so its queries leave
// by the ordinary routes instead of coming back into the device.
#pragma once

#include "asio_prelude.h"
#include "tun/tun_settings.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vortan::tun {

using udp = asio::ip::udp;

// The `nameserver` lines of a resolv.conf.
std::vector<std::string> read_resolv_conf(std::string_view text);

// A name server entry: `ADDR`, `ADDR:PORT`, `[ADDR6]:PORT`, `udp://…`. Nothing
// for the forms this client does not speak (tcp://, tls://, https://, names).
std::optional<udp::endpoint> parse_name_server(std::string_view text);

class DnsClient {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    explicit DnsClient(std::vector<udp::endpoint> servers) : servers_(std::move(servers)) {}

    // The profile's servers, else the system's; what cannot be used goes to `problems`.
    static std::vector<udp::endpoint> choose_servers(const DnsSettings& dns,
                                                     std::vector<std::string>& problems);

    const std::vector<udp::endpoint>& servers() const { return servers_; }

    // Asks each server in turn until one answers with the query's ID; empty
    // when none does before the deadline.
    awaitable<std::vector<std::uint8_t>> exchange(std::vector<std::uint8_t> query,
                                                  Deadline deadline);

    // The addresses of `host` (AAAA too when `ipv6`); throws OutboundError.
    awaitable<std::vector<asio::ip::address>> resolve(std::string host, bool ipv6,
                                                      Deadline deadline);

private:
    std::vector<udp::endpoint> servers_;
};

} // namespace vortan::tun
