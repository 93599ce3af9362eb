// The TUN helper's request reader, which runs with network rights: whatever it
// accepts must be a request it can act on safely, written back the same way.
#include "tun/helper_protocol.h"
#include "tun/network_values.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace vortan::tun;

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto request = helper::parse_request(text);
    if (!request || request->kind == helper::RequestKind::Mark)
        return 0;
    const auto& network = request->network;
    require(vortan::is_device_name(network.device));
    require(network.mtu >= 1280 && network.mtu <= 65535);
    require(vortan::parse_ipv4_range(network.address_v4).has_value());
    auto again = helper::parse_request(helper::open_request(network));
    require(again && *again == *request);
    // Every word handed to `ip` is one of ours or a checked value, never an option.
    for (const auto& command : plan_network(network).setup)
        for (std::size_t i = 1; i < command.size(); ++i)
            require(command[i].empty() || command[i][0] != '-');
    return 0;
}
