/*
 * Decides whether a client is remote and whether an address belongs to this machine, and picks a
 * DIRECT target for LAN clients from both resolved addresses and the interface list. Addresses are
 * reduced to plain IPv4 where possible before they are compared, so both spellings of one address
 * give the same answer.
 */
#include "inbound/lan_guard.h"

#include <cstring>
#include <ifaddrs.h>
#include <memory>
#include <netinet/in.h>

namespace vortan {

namespace {

asio::ip::address unmapped(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address;
}

// Read on every check: interfaces and their addresses come and go.
bool is_interface_address(const asio::ip::address& address) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return true; // unknown: refusing is the safe answer
    // Frees the list on every return below.
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owned(list, freeifaddrs);
    for (auto* entry = list; entry; entry = entry->ifa_next) {
        // An interface may be listed without an address.
        if (!entry->ifa_addr)
            continue;
        if (entry->ifa_addr->sa_family == AF_INET && address.is_v4()) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            asio::ip::address_v4::bytes_type bytes;
            std::memcpy(bytes.data(), &in->sin_addr, bytes.size());
            if (asio::ip::address_v4(bytes) == address.to_v4())
                return true;
        } else if (entry->ifa_addr->sa_family == AF_INET6 && address.is_v6()) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            asio::ip::address_v6::bytes_type bytes;
            std::memcpy(bytes.data(), &in6->sin6_addr, bytes.size());
            // Compares the 16 bytes only, so a link-local address matches whatever its scope id.
            if (bytes == address.to_v6().to_bytes())
                return true;
        }
    }
    return false;
}

} // namespace

bool is_lan_client(const asio::ip::address& client) {
    return !unmapped(client).is_loopback();
}

bool is_own_address(const asio::ip::address& address) {
    auto plain = unmapped(address);
    // The unspecified address is included because connecting to it can reach the local machine.
    return plain.is_loopback() || plain.is_unspecified() || is_interface_address(plain);
}

awaitable<Destination> lan_direct_target(Destination destination, std::string client, bool ipv6,
                                         Deadline deadline) {
    auto endpoints = co_await resolve_endpoints(destination.host, destination.port, ipv6, deadline);
    for (const auto& endpoint : endpoints) {
        if (!is_own_address(endpoint.address()))
            co_return Destination{unmapped(endpoint.address()).to_string(), destination.port};
    }
    // An empty endpoint list ends here as well.
    throw OutboundError(OutboundFailure::Rejected, "not allowed: client " + client +
                                                       " is on the LAN and " + destination.text() +
                                                       " is this machine itself");
}

} // namespace vortan
