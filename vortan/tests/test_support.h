// Real peers for the core's tests: a local origin server, child processes
// (curl, microsocks, tinyproxy, ss-server, v2ray, trojan, nginx), certificates
// made at run time, a controller client and stream reader.
#pragma once

#include "asio_prelude.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vortan::testing {

// A port that was free a moment ago.
std::uint16_t free_port();

// Polls until host:port accepts connections; false after `limit`.
bool wait_for_port(std::uint16_t port, std::chrono::seconds limit = std::chrono::seconds(30));

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path write(const std::string& name, const std::string& content) const;

private:
    std::filesystem::path path_;
};

struct ProcessResult {
    int exit_code = -1;
    std::string output;
};

// Runs a program to its end, capturing stdout.
ProcessResult run_program(const std::vector<std::string>& arguments);

// A program running in the background, stopped on destruction.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& arguments);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

private:
    int pid_ = -1;
};

std::unique_ptr<ChildProcess> start_microsocks(std::uint16_t port, const std::string& user = "",
                                               const std::string& password = "");
std::unique_ptr<ChildProcess> start_tinyproxy(std::uint16_t port, const TempDir& dir);
// shadowsocks-libev's server, TCP and UDP, on 127.0.0.1, its TCP through
// `plugin` (obfs-server, ss-v2ray-plugin) when given.
std::unique_ptr<ChildProcess> start_ss_server(std::uint16_t port, const std::string& cipher,
                                              const std::string& password,
                                              const std::string& plugin = "",
                                              const std::string& plugin_options = "");
// v2ray with one inbound (its JSON object) on 127.0.0.1:port and one outbound,
// direct unless given.
std::unique_ptr<ChildProcess>
start_v2ray(std::uint16_t port, const std::string& inbound_json, const TempDir& dir,
            const std::string& outbound_json = R"({"protocol": "freedom"})");

struct Certificate {
    std::filesystem::path cert; // PEM; its own issuer
    std::filesystem::path key;
};

// A fresh self-signed certificate for 127.0.0.1 and localhost, made by the
// openssl program in `dir` under `name`.
Certificate make_certificate(const TempDir& dir, const std::string& name);

// nginx serving `dir`/www on 127.0.0.1 (over TLS when given a certificate,
// offering h2 by ALPN next to http/1.1 when `offers_h2`), /generate_204
// answering 204. Its temporary files stay in `dir`.
std::unique_ptr<ChildProcess> start_nginx(std::uint16_t port, const TempDir& dir,
                                          const Certificate* tls = nullptr, bool offers_h2 = false);

// openssl's s_server on 127.0.0.1, answering each line with the line reversed
// and its own close_notify to the client's.
std::unique_ptr<ChildProcess> start_reversing_tls_server(std::uint16_t port,
                                                         const Certificate& certificate);

// The trojan server on 127.0.0.1; what is not trojan goes to `fallback_port`.
std::unique_ptr<ChildProcess> start_trojan(std::uint16_t port, const Certificate& certificate,
                                           const std::string& password, std::uint16_t fallback_port,
                                           const TempDir& dir);

// The bytes /pattern/N answers: every byte value, not one repeated.
std::string byte_pattern(std::size_t size);

// A UDP server on 127.0.0.1 answering each datagram with "answer:" and the datagram,
// like a name server answering a query.
class UdpEchoServer {
public:
    UdpEchoServer();
    ~UdpEchoServer();
    std::uint16_t port() const { return port_; }

private:
    asio::io_context io_;
    asio::ip::udp::socket socket_;
    std::uint16_t port_;
    std::thread thread_;
};

// A TCP server on 127.0.0.1 that speaks first, as mail, FTP and SSH servers
// do: it sends "220 ready\r\n" on each connection, then answers the line the
// client sends with "250 " and that line, and closes.
class GreetingServer {
public:
    GreetingServer();
    ~GreetingServer();
    std::uint16_t port() const { return port_; }

private:
    awaitable<void> accept_loop();

    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::uint16_t port_;
    std::thread thread_;
};

// An HTTP server on 127.0.0.1 with its own thread:
//   /hello -> "hello from origin", /bytes/N -> N bytes, /pattern/N -> byte_pattern(N),
//   /paced/N/R -> N bytes at R bytes a second,
//   /generate_204 -> 204,
//   /stall -> never answers; any other path echoes "path=<target> body=<body>";
//   HEAD answers carry the length without the body.
class OriginServer {
public:
    OriginServer();
    // Listening on `address` instead, inside the network namespace `network_namespace`
    // (as `ip netns` names it) unless that is empty.
    OriginServer(const asio::ip::address& address, const std::string& network_namespace);
    ~OriginServer();
    std::uint16_t port() const { return port_; }
    std::string url(const std::string& path) const;
    int requests() const { return requests_; }

private:
    awaitable<void> accept_loop();
    awaitable<void> serve(tcp::socket socket);

    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::string host_ = "127.0.0.1";
    std::atomic<int> requests_{0};
    std::thread thread_;
};

struct HttpAnswer {
    int status = 0;
    std::string body;
    std::map<std::string, std::string> headers;
};

// One request to 127.0.0.1:port; Host defaults to 127.0.0.1:port.
HttpAnswer http_call(std::uint16_t port, const std::string& method, const std::string& target,
                     const std::string& body = "",
                     const std::map<std::string, std::string>& headers = {});

// A WebSocket client of the controller's streams.
class WebSocketReader {
public:
    // Throws beast::system_error when the upgrade is refused.
    WebSocketReader(std::uint16_t port, const std::string& target,
                    const std::map<std::string, std::string>& headers = {});
    // Text messages arriving within `duration`, stopping early at `count`.
    std::vector<std::string> collect(std::chrono::milliseconds duration,
                                     std::size_t count = SIZE_MAX);

private:
    void read_next();

    asio::io_context io_;
    websocket::stream<tcp::socket> socket_;
    beast::flat_buffer buffer_;
    bool reading_ = false;
    std::vector<std::string> received_;
    std::size_t wanted_ = SIZE_MAX;
};

struct RawAnswer {
    std::string bytes;
    bool closed = false; // the peer ended the connection before the limit
};

// Writes raw bytes to 127.0.0.1:port and returns all it answers until it
// closes the connection (or `limit` passes).
RawAnswer raw_exchange(std::uint16_t port, const std::string& bytes,
                       std::chrono::seconds limit = std::chrono::seconds(30));

} // namespace vortan::testing
