// Two network namespaces for TUN mode's tests and benchmarks: "client", whose
// only way out is a veth to "server", which serves HTTP, DNS and a UDP echo on
// addresses behind it; a core running in the client namespace as a process of
// its own. Needs root; everything made is removed on destruction.
#pragma once

#include "test_support.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vortan::testing {

inline const std::string web_address = "10.201.0.1";     // web.test, the name server, the UDP echo
inline const std::string blocked_address = "10.201.0.2"; // served too; a rule refuses it
inline const std::string web_address_v6 = "fd00:201::1"; // routed beyond the veth
constexpr int controller_port = 9090;

// Runs `arguments`; throws std::runtime_error when it does not succeed.
std::string must(const std::vector<std::string>& arguments);

// Runs `work` with the calling thread in network namespace `name`.
void in_namespace(const std::string& name, const std::function<void()>& work);

// The servers of the server namespace, on a thread that lives there:
// HTTP on port 80 of every address (GET /bytes/N answers N bytes, any other
// path "hello from PATH"), DNS on web_address (web.test and blocked.test are
// web_address) and a UDP echo on web_address:7000 ("echo:" + datagram).
class ServerSide {
public:
    explicit ServerSide(const std::string& ns);
    ~ServerSide();
    int web_connections() const { return web_connections_; }
    int web6_connections() const { return web6_connections_; }

private:
    awaitable<void> serve_web(asio::ip::tcp::acceptor& acceptor, std::atomic<int>& count);
    awaitable<void> answer_web(asio::ip::tcp::socket socket);
    awaitable<void> serve_dns();
    awaitable<void> serve_echo();

    asio::io_context io_;
    std::unique_ptr<asio::ip::tcp::acceptor> web_, web6_;
    std::unique_ptr<asio::ip::udp::socket> dns_, echo_;
    std::atomic<int> web_connections_{0}, web6_connections_{0};
    std::thread thread_;
};

class NetworkLab {
public:
    NetworkLab();
    ~NetworkLab();
    NetworkLab(const NetworkLab&) = delete;
    NetworkLab& operator=(const NetworkLab&) = delete;
    const std::string& client() const { return client_; }
    const std::string& server() const { return server_; }

    // A command run in the client namespace (with its resolv.conf).
    ProcessResult in_client(std::vector<std::string> arguments) const;

    // What auto-route may touch, as `ip` shows it in the client namespace.
    std::string routing_state() const;

private:
    void build();
    void tear_down();

    std::string client_;
    std::string server_;
};

// A core run as this user, not root, with PELORA_TUN_HELPER naming `helper`.
struct Unprivileged {
    unsigned uid = 65534;
    std::filesystem::path helper;
    // Bound over /dev/net/tun in the core's mount namespace, when not empty.
    std::filesystem::path tun_node;
};

// The core in the client namespace, its log kept in a file of `home`.
class CoreProcess {
public:
    CoreProcess(const NetworkLab& lab, const TempDir& home,
                const std::optional<Unprivileged>& as = std::nullopt);
    ~CoreProcess();
    CoreProcess(const CoreProcess&) = delete;
    CoreProcess& operator=(const CoreProcess&) = delete;

    void stop(int signal);

    // Status and body of a controller request, made with curl in the namespace.
    std::pair<int, std::string> call(const std::string& method, const std::string& path,
                                     const std::string& body = "") const;
    nlohmann::json configs() const;
    std::string log() const;

private:
    const NetworkLab& lab_;
    std::filesystem::path log_path_;
    int pid_ = -1;
};

// What curl fetched in the client namespace, or its failure.
ProcessResult fetch(const NetworkLab& lab, const std::string& url,
                    const std::vector<std::string>& options = {});

// One datagram to the echo server from the client namespace, and its answer.
std::string udp_exchange(const NetworkLab& lab, const std::string& payload);

// Polls until the client namespace's routing is `expected`, or `limit` passed.
bool routing_returns_to(const NetworkLab& lab, const std::string& expected,
                        std::chrono::seconds limit);

} // namespace vortan::testing
