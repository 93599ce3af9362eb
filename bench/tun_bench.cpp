// TUN mode against the mixed port and against no proxy, in the namespaces of
// vortan/tests/network_lab.h (root only): bulk download and connections per
// second from the client namespace to the HTTP server behind the veth, all
// DIRECT. The client is this process, its sockets made in the client namespace:
//   none   straight over the veth, TUN off
//   mixed  through the core's mixed port (SOCKS5), TUN off
//   tun    straight to the server's address, TUN on (every packet through the device)
// Each path is measured in several rounds and its best round counts.
// Usage: vortan_tun_bench [megabytes (512)] [connections (1000)] [rounds (3)]
//                         [the device's MTU (the default of the settings)]
#include "network_lab.h"
#include "wire/socks5.h"

#include <cstdio>
#include <unistd.h>

using namespace vortan;
using namespace vortan::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint16_t mixed_port = 7890;

// One HTTP/1.0 GET of `target` from the web server; the bytes received.
std::size_t fetch_once(asio::io_context& io, const NetworkLab& lab, bool through_mixed,
                       const std::string& target) {
    tcp::socket socket(io);
    in_namespace(lab.client(), [&] { socket.open(tcp::v4()); });
    if (through_mixed) {
        socket.connect({asio::ip::make_address("127.0.0.1"), mixed_port});
        std::string hello = wire::socks5::encode_greeting(false);
        asio::write(socket, asio::buffer(hello));
        char reply[2];
        asio::read(socket, asio::buffer(reply));
        auto request =
            wire::socks5::encode_request(wire::socks5::Command::Connect, {web_address, 80});
        asio::write(socket, asio::buffer(*request));
        char answer[10];
        asio::read(socket, asio::buffer(answer));
    } else {
        socket.connect({asio::ip::make_address(web_address), 80});
    }
    std::string get = "GET " + target + " HTTP/1.0\r\nHost: web.test\r\n\r\n";
    asio::write(socket, asio::buffer(get));
    std::vector<char> buffer(256 * 1024);
    std::size_t total = 0;
    boost::system::error_code ec;
    while (!ec)
        total += socket.read_some(asio::buffer(buffer), ec);
    return total;
}

struct Figures {
    double throughput = 0; // MiB/s
    double rate = 0;       // connections/s
};

Figures measure(const NetworkLab& lab, bool through_mixed, std::size_t megabytes, int connections,
                int rounds) {
    asio::io_context io;
    Figures best;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        auto received =
            fetch_once(io, lab, through_mixed, "/bytes/" + std::to_string(megabytes << 20));
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (received < (megabytes << 20))
            throw std::runtime_error("the download stopped after " + std::to_string(received) +
                                     " bytes");
        best.throughput = std::max(best.throughput, double(megabytes) / seconds);
        start = Clock::now();
        for (int i = 0; i < connections; ++i)
            fetch_once(io, lab, through_mixed, "/hello");
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        best.rate = std::max(best.rate, connections / seconds);
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    if (geteuid() != 0) {
        std::fprintf(stderr, "vortan_tun_bench makes network namespaces: run it as root\n");
        return 2;
    }
    std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 512;
    int connections = argc > 2 ? std::stoi(argv[2]) : 1000;
    int rounds = argc > 3 ? std::stoi(argv[3]) : 3;
    nlohmann::json tun_settings = {{"enable", true}};
    if (argc > 4)
        tun_settings["mtu"] = std::stoi(argv[4]);
    NetworkLab lab;
    ServerSide servers(lab.server());
    TempDir home;
    home.write("config.yaml",
               "mixed-port: " + std::to_string(mixed_port) + "\nlog-level: warning\n");
    CoreProcess core(lab, home);

    auto none = measure(lab, false, megabytes, connections, rounds);
    auto mixed = measure(lab, true, megabytes, connections, rounds);
    if (core.call("PATCH", "/configs", nlohmann::json{{"tun", tun_settings}}.dump()).first != 204 ||
        core.configs()["tun"]["enable"] != true) {
        std::fprintf(stderr, "TUN mode did not start: %s\n", core.log().c_str());
        return 1;
    }
    auto tun = measure(lab, false, megabytes, connections, rounds);
    std::printf("%-6s %12s %14s\n", "path", "MiB/s", "connections/s");
    for (const auto& [name, figures] :
         {std::pair{"none", none}, std::pair{"mixed", mixed}, std::pair{"tun", tun}})
        std::printf("%-6s %12.0f %14.0f\n", name, figures.throughput, figures.rate);
    std::printf("tun/mixed: throughput %.2f, connection rate %.2f\n",
                tun.throughput / mixed.throughput, tun.rate / mixed.rate);
    return 0;
}
