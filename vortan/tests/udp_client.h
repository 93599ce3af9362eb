// A SOCKS5 UDP client of the mixed port, for tests.
#pragma once

#include "test_support.h"
#include "wire/socks5.h"

#include <array>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <utility>

namespace vortan::testing {

using udp = asio::ip::udp;

// A SOCKS5 client that asks for UDP ASSOCIATE and talks through the relay.
class UdpClient {
public:
    explicit UdpClient(std::uint16_t mixed_port) : control_(io_), socket_(io_) {
        control_.connect({asio::ip::make_address("127.0.0.1"), mixed_port});
        asio::write(control_, asio::buffer(wire::socks5::encode_greeting(false)));
        std::array<char, 2> choice;
        asio::read(control_, asio::buffer(choice));
        socket_.open(udp::v4());
        socket_.bind({asio::ip::make_address("127.0.0.1"), 0});
        auto request = wire::socks5::encode_request(wire::socks5::Command::UdpAssociate,
                                                    {"127.0.0.1", socket_.local_endpoint().port()});
        asio::write(control_, asio::buffer(*request));
        std::string reply(10, '\0');
        asio::read(control_, asio::buffer(reply));
        auto read = wire::socks5::read_reply(reply);
        if (read.status != wire::socks5::Status::Complete ||
            read.reply != wire::socks5::Reply::Succeeded)
            throw std::runtime_error("UDP ASSOCIATE refused");
        relay_ = udp::endpoint(asio::ip::make_address(read.bound.host), read.bound.port);
        timeval limit{3, 0};
        ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }

    // Sends one datagram and returns the answer's source and payload; nothing
    // when no answer comes within three seconds.
    std::optional<std::pair<Destination, std::string>> ask(const Destination& to,
                                                           const std::string& payload) {
        socket_.send_to(asio::buffer(*wire::socks5::encode_udp_header(to) + payload), relay_);
        std::array<char, 65536> buffer;
        // A plain recv: Asio's own would wait past the receive timeout.
        auto n = ::recv(socket_.native_handle(), buffer.data(), buffer.size(), 0);
        if (n < 0)
            return std::nullopt;
        std::string_view datagram(buffer.data(), static_cast<std::size_t>(n));
        auto read = wire::socks5::read_udp_datagram(datagram);
        if (read.status != wire::socks5::Status::Complete)
            return std::nullopt;
        return std::pair{read.destination, std::string(datagram.substr(read.header_size))};
    }

    void close_control() { control_.close(); }
    tcp::socket& control() { return control_; }
    const udp::endpoint& relay() const { return relay_; }

private:
    asio::io_context io_;
    tcp::socket control_;
    udp::socket socket_;
    udp::endpoint relay_;
};

} // namespace vortan::testing
