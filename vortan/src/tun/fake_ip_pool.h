// Fake addresses for names: TUN mode answers every A query with an address of
// its range, and turns a connection to that address back into the name, so
// that domain rules see names whatever the program did. The oldest mapping
// makes room when the range is used up.
#pragma once

#include "tun/packet.h"
#include "tun/tun_settings.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vortan::tun {

class FakeIpPool {
public:
    // The range's first two addresses are the device's and the one its
    // rewritten connections come from; names get the rest.
    explicit FakeIpPool(Ipv4Range range);

    IpAddress device_address() const { return IpAddress::v4(network_ + 1); }
    IpAddress relay_address() const { return IpAddress::v4(network_ + 2); }
    int prefix() const { return prefix_; }
    bool contains(const IpAddress& address) const;

    // The address for `name`, the same one while the mapping lasts.
    IpAddress address_for(const std::string& name);
    // The name behind a fake address; nothing for other or forgotten addresses.
    std::optional<std::string> name_for(const IpAddress& address) const;

private:
    std::uint32_t network_;
    int prefix_;
    std::uint32_t first_offset_; // offset of the first address handed to names
    std::uint32_t count_;        // how many addresses names can have
    mutable std::mutex mutex_;
    std::uint32_t next_ = 0;
    std::unordered_map<std::string, std::uint32_t> by_name_;
    std::vector<std::string> by_offset_; // index: offset - first_offset_
};

} // namespace vortan::tun
