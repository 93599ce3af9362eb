// Bulk throughput and connection rate through the core's mixed port, against a
// direct loopback transfer and other proxies on this machine, all fetching from
// nginx (which sends with sendfile):
//   direct, the mixed port DIRECT, the mixed port through an ss node
//   (aes-128-gcm, ss-server), v2ray's SOCKS inbound, v2ray as an ss client of
//   the same ss-server, microsocks, and the mixed port and v2ray each through
//   the same trojan server (Debian's trojan), vmess server (v2ray, aes-128-gcm)
//   and vmess server over WebSocket under TLS (v2ray).
// Each path is measured in several rounds and its best round counts: one
// round on a 2-core machine swings with whatever else got scheduled.
// Usage: vortan_mixed_port_bench [megabytes (1024)] [connections (2000)] [rounds (3)]
//                                 [only paths whose names contain one of these
//                                  comma-separated texts, for profiling]
#include "core.h"
#include "socks5_connect.h"
#include "test_support.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <unistd.h>

using namespace vortan;
using namespace vortan::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* bench_uuid = "6f2d8a40-1c3b-4e5f-9a7b-2c4d6e8f0a1b";

// A sparse file: nginx sends its pages from the cache without disk reads.
void make_file(const std::filesystem::path& path, std::size_t size) {
    int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0)
        throw std::runtime_error("cannot write " + path.string());
    ::close(fd);
}

struct Path {
    std::string name;
    std::uint16_t socks_port; // 0: straight to nginx
    double throughput = 0;    // MiB/s, the best round
    double rate = 0;          // connections/s, the best round
    std::string failure = {}; // why the last failed round failed
    int failed_rounds = 0;
};

// One HTTP/1.0 GET over the path; returns the bytes received, headers included.
std::size_t fetch(asio::io_context& io, const Path& path, std::uint16_t web_port,
                  const std::string& target) {
    tcp::socket socket(io);
    auto loopback = asio::ip::make_address("127.0.0.1");
    socket.connect({loopback, path.socks_port ? path.socks_port : web_port});
    socket.set_option(tcp::no_delay(true));
    std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (path.socks_port) {
        if (auto reply = socks5_connect(socket, {"127.0.0.1", web_port}); reply != 0)
            throw std::runtime_error(path.name + ": SOCKS5 reply " + std::to_string(reply));
    }
    asio::write(socket, asio::buffer(request));
    // Plain recv with a timeout: a path that stalls is reported, not waited for.
    timeval limit{30, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    static std::array<char, 1024 * 1024> buffer;
    // Reads the header, then as many bytes as Content-Length says: some proxies
    // close their side only long after the server closed its.
    std::string head;
    std::size_t total = 0;
    std::optional<std::size_t> expected;
    while (!expected || total < *expected) {
        auto n = ::recv(socket.native_handle(), buffer.data(), buffer.size(), 0);
        if (n == 0)
            break;
        if (n < 0)
            throw std::runtime_error(path.name + ": no data for 30 s");
        total += static_cast<std::size_t>(n);
        if (!expected) {
            head.append(buffer.data(), std::min<std::size_t>(static_cast<std::size_t>(n), 4096));
            auto end = head.find("\r\n\r\n");
            auto length = head.find("Content-Length: ");
            if (end != std::string::npos && length != std::string::npos)
                expected = end + 4 + std::stoull(head.substr(length + 16));
        }
    }
    return total;
}

// A core with the bench's nodes whose rules send everything to `target`.
std::unique_ptr<Core> start_core(const TempDir& home, std::uint16_t mixed_port,
                                 const std::string& nodes, const std::string& target) {
    home.write("config.yaml", "mixed-port: " + std::to_string(mixed_port) +
                                  "\nlog-level: silent\nproxies:\n" + nodes + "rules:\n  - MATCH," +
                                  target + "\n");
    auto core = std::make_unique<Core>(2);
    core->set_home_dir(home.path());
    if (auto error = core->start_service())
        throw std::runtime_error("core: " + *error);
    return core;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One round over `path`: a bulk transfer, then `connections` tiny fetches.
void measure(asio::io_context& client, Path& path, std::uint16_t web_port, int connections) {
    fetch(client, path, web_port, "/tiny"); // warms the path up
    auto start = Clock::now();
    auto bytes = fetch(client, path, web_port, "/big");
    path.throughput = std::max(path.throughput, static_cast<double>(bytes) / (1024.0 * 1024.0) /
                                                    seconds_since(start));
    start = Clock::now();
    for (int n = 0; n < connections; ++n)
        fetch(client, path, web_port, "/tiny");
    path.rate = std::max(path.rate, connections / seconds_since(start));
}

// "a / b: throughput x   connections y", or why it cannot be given.
bool chosen(const std::string& name, const std::string& only) {
    std::size_t start = 0;
    for (;;) {
        auto comma = only.find(',', start);
        if (name.find(only.substr(start, comma - start)) != std::string::npos)
            return true;
        if (comma == std::string::npos)
            return false;
        start = comma + 1;
    }
}

void print_ratio(const Path& a, const Path& b) {
    std::printf("%s / %s: ", a.name.c_str(), b.name.c_str());
    if (a.rate == 0 || b.rate == 0)
        std::printf("not measured\n");
    else
        std::printf("throughput %.2f   connections %.2f\n", a.throughput / b.throughput,
                    a.rate / b.rate);
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
    int connections = argc > 2 ? std::atoi(argv[2]) : 2000;
    int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    std::string only = argc > 4 ? argv[4] : "";
    try {
        TempDir dir;
        auto web_port = free_port();
        auto nginx = start_nginx(web_port, dir);
        make_file(dir.path() / "www" / "big", megabytes * 1024 * 1024);
        make_file(dir.path() / "www" / "tiny", 1);

        auto ss_port = free_port();
        auto ss_server = start_ss_server(ss_port, "aes-128-gcm", "bench-password");
        auto certificate = make_certificate(dir, "bench");
        auto trojan_port = free_port();
        auto trojan_server =
            start_trojan(trojan_port, certificate, "bench-password", web_port, dir);
        auto vmess_port = free_port();
        auto vmess_server =
            start_v2ray(vmess_port,
                        R"({"protocol": "vmess", "settings": {"clients": [{"id": ")" +
                            std::string(bench_uuid) + R"(", "alterId": 0}]}})",
                        dir);
        auto vmess_ws_port = free_port();
        const nlohmann::json ws_tls_server = {{"network", "ws"},
                                              {"wsSettings", {{"path", "/bench"}}},
                                              {"security", "tls"},
                                              {"tlsSettings",
                                               {{"certificates",
                                                 {{{"certificateFile", certificate.cert.string()},
                                                   {"keyFile", certificate.key.string()}}}}}}};
        auto vmess_ws_server = start_v2ray(
            vmess_ws_port,
            R"({"protocol": "vmess", "settings": {"clients": [{"id": ")" + std::string(bench_uuid) +
                R"(", "alterId": 0}]}, "streamSettings": )" + ws_tls_server.dump() + "}",
            dir);
        auto nodes =
            "  - {name: ss, type: ss, server: 127.0.0.1, port: " + std::to_string(ss_port) +
            ", cipher: aes-128-gcm, password: bench-password}\n"
            "  - {name: trojan, type: trojan, server: 127.0.0.1, port: " +
            std::to_string(trojan_port) +
            ", password: bench-password, sni: localhost, skip-cert-verify: true}\n"
            "  - {name: vmess, type: vmess, server: 127.0.0.1, port: " +
            std::to_string(vmess_port) + ", uuid: " + bench_uuid +
            ", alterId: 0, cipher: aes-128-gcm}\n"
            "  - {name: vmess-ws, type: vmess, server: 127.0.0.1, port: " +
            std::to_string(vmess_ws_port) + ", uuid: " + bench_uuid +
            ", alterId: 0, cipher: aes-128-gcm, tls: true, servername: localhost, "
            "skip-cert-verify: true, network: ws, ws-opts: {path: /bench}}\n";

        auto mixed_port = free_port();
        TempDir direct_home;
        auto direct = start_core(direct_home, mixed_port, nodes, "DIRECT");
        // Further cores whose rules send everything through one node each.
        auto via_ss_port = free_port();
        TempDir ss_home;
        auto via_ss = start_core(ss_home, via_ss_port, nodes, "ss");
        auto via_trojan_port = free_port();
        TempDir trojan_home;
        auto via_trojan = start_core(trojan_home, via_trojan_port, nodes, "trojan");
        auto via_vmess_port = free_port();
        TempDir vmess_home;
        auto via_vmess = start_core(vmess_home, via_vmess_port, nodes, "vmess");
        auto via_vmess_ws_port = free_port();
        TempDir vmess_ws_home;
        auto via_vmess_ws = start_core(vmess_ws_home, via_vmess_ws_port, nodes, "vmess-ws");

        const std::string socks_inbound =
            R"({"protocol": "socks", "settings": {"auth": "noauth"}})";
        auto v2ray_socks_port = free_port();
        auto v2ray_socks = start_v2ray(v2ray_socks_port, socks_inbound, dir);
        auto v2ray_ss_port = free_port();
        auto v2ray_ss = start_v2ray(
            v2ray_ss_port, socks_inbound, dir,
            R"({"protocol": "shadowsocks", "settings": {"servers": [{"address": "127.0.0.1", "port": )" +
                std::to_string(ss_port) +
                R"(, "method": "aes-128-gcm", "password": "bench-password"}]}})");
        auto v2ray_trojan_port = free_port();
        auto v2ray_trojan = start_v2ray(
            v2ray_trojan_port, socks_inbound, dir,
            R"({"protocol": "trojan", "settings": {"servers": [{"address": "127.0.0.1", "port": )" +
                std::to_string(trojan_port) +
                R"(, "password": "bench-password"}]}, "streamSettings": {"security": "tls",
                "tlsSettings": {"serverName": "localhost", "allowInsecure": true}}})");
        auto v2ray_vmess_port = free_port();
        auto v2ray_vmess = start_v2ray(
            v2ray_vmess_port, socks_inbound, dir,
            R"({"protocol": "vmess", "settings": {"vnext": [{"address": "127.0.0.1", "port": )" +
                std::to_string(vmess_port) + R"(, "users": [{"id": ")" + bench_uuid +
                R"(", "alterId": 0, "security": "aes-128-gcm"}]}]}})");
        auto v2ray_vmess_ws_port = free_port();
        auto v2ray_vmess_ws = start_v2ray(
            v2ray_vmess_ws_port, socks_inbound, dir,
            R"({"protocol": "vmess", "settings": {"vnext": [{"address": "127.0.0.1", "port": )" +
                std::to_string(vmess_ws_port) + R"(, "users": [{"id": ")" + bench_uuid +
                R"(", "alterId": 0, "security": "aes-128-gcm"}]}]}, "streamSettings": {
                "network": "ws", "wsSettings": {"path": "/bench"}, "security": "tls",
                "tlsSettings": {"serverName": "localhost", "allowInsecure": true}}})");
        auto microsocks_port = free_port();
        auto microsocks = start_microsocks(microsocks_port);

        std::vector<Path> paths = {{"direct", 0},
                                   {"mixed port DIRECT", mixed_port},
                                   {"mixed port via ss", via_ss_port},
                                   {"v2ray SOCKS", v2ray_socks_port},
                                   {"v2ray via ss", v2ray_ss_port},
                                   {"microsocks", microsocks_port},
                                   {"mixed port via trojan", via_trojan_port},
                                   {"v2ray via trojan", v2ray_trojan_port},
                                   {"mixed port via vmess", via_vmess_port},
                                   {"v2ray via vmess", v2ray_vmess_port},
                                   {"mixed port via vmess-ws", via_vmess_ws_port},
                                   {"v2ray via vmess-ws", v2ray_vmess_ws_port}};
        asio::io_context client;
        // The first read of the big file fills the page cache; no path should pay for it.
        fetch(client, paths[0], web_port, "/big");
        for (int round = 0; round < rounds; ++round) {
            for (auto& path : paths) {
                if (!chosen(path.name, only))
                    continue;
                try {
                    measure(client, path, web_port, connections);
                } catch (const std::exception& error) {
                    // A server that stalls once (v2ray's WebSocket inbound now
                    // and then) still gets its other rounds.
                    path.failure = error.what();
                    ++path.failed_rounds;
                }
            }
        }
        for (const auto& path : paths) {
            if (path.rate == 0 && !path.failure.empty()) {
                std::printf("%-24s failed: %s\n", path.name.c_str(), path.failure.c_str());
                continue;
            }
            std::printf("%-24s throughput %9.1f MiB/s   connections %8.0f /s\n", path.name.c_str(),
                        path.throughput, path.rate);
            if (path.failed_rounds > 0)
                std::printf("%-24s (%d of %d rounds failed: %s)\n", "", path.failed_rounds, rounds,
                            path.failure.c_str());
        }
        std::printf("\nas ratios to direct (best of %d rounds of %zu MiB and %d connections):\n",
                    rounds, megabytes, connections);
        for (const auto& path : paths)
            print_ratio(path, paths[0]);
        std::printf("\n");
        print_ratio(paths[1], paths[5]);
        print_ratio(paths[1], paths[3]);
        print_ratio(paths[2], paths[4]);
        print_ratio(paths[6], paths[7]);
        print_ratio(paths[8], paths[9]);
        print_ratio(paths[10], paths[11]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
