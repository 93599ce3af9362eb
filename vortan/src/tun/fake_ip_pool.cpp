/*
 * Hands out slots round robin and keeps two views of them: by_name_ gives a name's slot,
 * by_offset_ a slot's name. Both change together under mutex_, and an address is network_ +
 * first_offset_ + slot.
 */
#include "tun/fake_ip_pool.h"

namespace vortan::tun {

// A /16 leaves 65532 slots, offsets 3 to 65534. The prefix must be 1 to 29, as a /30 would leave
// none for the modulo in address_for.
FakeIpPool::FakeIpPool(Ipv4Range range)
    : network_(range.first & ~((1u << (32 - range.prefix)) - 1)), prefix_(range.prefix),
      first_offset_(3),
      // Without the network address, the device's, the relay's and the broadcast address.
      count_((1u << (32 - range.prefix)) - 4) {
    by_offset_.resize(count_);
}

bool FakeIpPool::contains(const IpAddress& address) const {
    if (address.v6)
        return false;
    return (address.v4_value() >> (32 - prefix_)) == (network_ >> (32 - prefix_));
}

IpAddress FakeIpPool::address_for(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto known = by_name_.find(name);
    if (known != by_name_.end())
        return IpAddress::v4(network_ + first_offset_ + known->second);
    std::uint32_t slot = next_;
    next_ = (next_ + 1) % count_;
    auto& holder = by_offset_[slot];
    // The old name must leave by_name_ before the slot is overwritten, or it would keep resolving
    // to an address now another's.
    if (!holder.empty())
        by_name_.erase(holder);
    holder = name;
    by_name_.emplace(name, slot);
    return IpAddress::v4(network_ + first_offset_ + slot);
}

std::optional<std::string> FakeIpPool::name_for(const IpAddress& address) const {
    if (!contains(address))
        return std::nullopt;
    std::uint32_t offset = address.v4_value() - network_;
    if (offset < first_offset_ || offset - first_offset_ >= count_)
        return std::nullopt;
    std::lock_guard lock(mutex_);
    const auto& name = by_offset_[offset - first_offset_];
    if (name.empty())
        return std::nullopt;
    return name;
}

} // namespace vortan::tun
