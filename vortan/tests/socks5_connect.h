// A SOCKS5 CONNECT through a proxy, for the tests and the benches.
#pragma once

#include "asio_prelude.h"
#include "wire/socks5.h"

#include <array>

namespace vortan::testing {

// Greets the SOCKS5 server `socket` is connected to, without authentication,
// and asks it to connect to `to`; the reply's code, 0 on success.
inline int socks5_connect(tcp::socket& socket, const Destination& to) {
    asio::write(socket, asio::buffer(wire::socks5::encode_greeting(false)));
    std::array<char, 2> choice{};
    asio::read(socket, asio::buffer(choice));
    auto request = wire::socks5::encode_request(wire::socks5::Command::Connect, to);
    asio::write(socket, asio::buffer(*request));
    std::array<char, 10> reply{};
    asio::read(socket, asio::buffer(reply));
    return reply[1];
}

} // namespace vortan::testing
