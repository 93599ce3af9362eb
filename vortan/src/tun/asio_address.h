// A packet's address as Asio's, for the sockets the TUN path opens.
#pragma once

#include "asio_prelude.h"
#include "tun/packet.h"

#include <algorithm>

namespace vortan::tun {

inline asio::ip::address to_asio(const IpAddress& address) {
    if (!address.v6)
        return asio::ip::address_v4(address.v4_value());
    asio::ip::address_v6::bytes_type bytes;
    std::copy_n(address.bytes.begin(), 16, bytes.begin());
    return asio::ip::address_v6(bytes);
}

} // namespace vortan::tun
