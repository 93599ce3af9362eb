// Throughput and connection rate through the core's mixed port (SOCKS5),
// against a direct loopback transfer and against microsocks on this machine.
// Usage: vortan_mixed_port_bench [megabytes] [connections]
#include "core.h"
#include "test_support.h"

#include <cstdio>
#include <cstdlib>

using namespace vortan;
using Clock = std::chrono::steady_clock;

namespace {

// Sends `size` bytes to each client, then closes.
awaitable<void> serve_bytes(tcp::acceptor& acceptor, std::size_t size) {
    static const std::string chunk(64 * 1024, 'b');
    for (;;) {
        auto socket = co_await acceptor.async_accept(use_awaitable);
        asio::co_spawn(
            acceptor.get_executor(),
            [s = std::move(socket), size]() mutable -> awaitable<void> {
                boost::system::error_code ec;
                for (std::size_t sent = 0; sent < size && !ec;) {
                    auto n = std::min(chunk.size(), size - sent);
                    co_await asio::async_write(s, asio::buffer(chunk.data(), n),
                                               asio::redirect_error(use_awaitable, ec));
                    sent += n;
                }
                s.shutdown(tcp::socket::shutdown_send, ec);
            },
            asio::detached);
    }
}

struct Path {
    const char* name;
    std::uint16_t socks_port; // 0: straight to the server
};

// Connects to the server on `target_port` over the path and reads to the end.
std::size_t fetch(asio::io_context& io, const Path& path, std::uint16_t target_port) {
    tcp::socket socket(io);
    auto loopback = asio::ip::make_address("127.0.0.1");
    socket.connect({loopback, path.socks_port ? path.socks_port : target_port});
    if (path.socks_port) {
        std::array<std::uint8_t, 10> reply{};
        asio::write(socket, asio::buffer(std::string("\x05\x01\x00", 3)));
        asio::read(socket, asio::buffer(reply.data(), 2));
        std::string request("\x05\x01\x00\x01\x7f\x00\x00\x01", 8);
        request.push_back(static_cast<char>(target_port >> 8));
        request.push_back(static_cast<char>(target_port & 0xff));
        asio::write(socket, asio::buffer(request));
        asio::read(socket, asio::buffer(reply));
        if (reply[1] != 0)
            throw std::runtime_error(std::string(path.name) + ": SOCKS5 reply " +
                                     std::to_string(reply[1]));
    }
    std::array<char, 256 * 1024> buffer;
    std::size_t total = 0;
    boost::system::error_code ec;
    while (!ec)
        total += socket.read_some(asio::buffer(buffer), ec);
    return total;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 512;
    int connections = argc > 2 ? std::atoi(argv[2]) : 2000;

    asio::io_context servers;
    tcp::endpoint any_port(asio::ip::make_address("127.0.0.1"), 0);
    tcp::acceptor bulk(servers, any_port);
    tcp::acceptor tiny(servers, any_port);
    asio::co_spawn(servers, serve_bytes(bulk, megabytes * 1024 * 1024), asio::detached);
    asio::co_spawn(servers, serve_bytes(tiny, 1), asio::detached);
    std::thread server_thread([&] { servers.run(); });

    testing::TempDir home;
    auto mixed_port = testing::free_port();
    home.write("config.yaml", "mixed-port: " + std::to_string(mixed_port) + "\nlog-level: error\n");
    Core core(2);
    core.set_home_dir(home.path());
    if (auto error = core.start_service()) {
        std::fprintf(stderr, "core: %s\n", error->c_str());
        return 1;
    }
    auto microsocks_port = testing::free_port();
    auto microsocks = testing::start_microsocks(microsocks_port);

    const Path paths[] = {{"direct", 0}, {"vortan", mixed_port}, {"microsocks", microsocks_port}};
    double throughput[3];
    double rate[3];
    asio::io_context client;
    for (int i = 0; i < 3; ++i) {
        auto start = Clock::now();
        auto bytes = fetch(client, paths[i], bulk.local_endpoint().port());
        throughput[i] = static_cast<double>(bytes) / (1024.0 * 1024.0) / seconds_since(start);
        start = Clock::now();
        for (int n = 0; n < connections; ++n)
            fetch(client, paths[i], tiny.local_endpoint().port());
        rate[i] = connections / seconds_since(start);
        std::printf("%-11s throughput %9.1f MiB/s   connections %8.0f /s\n", paths[i].name,
                    throughput[i], rate[i]);
    }
    std::printf("\nvortan / direct:      throughput %.2f   connection rate %.2f\n",
                throughput[1] / throughput[0], rate[1] / rate[0]);
    std::printf("vortan / microsocks:  throughput %.2f   connection rate %.2f\n",
                throughput[1] / throughput[2], rate[1] / rate[2]);
    servers.stop();
    server_thread.join();
    return 0;
}
