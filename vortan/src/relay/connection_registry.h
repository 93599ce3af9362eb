// The proxy connections alive right now, for the controller to list and close.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vortan {

struct ConnectionInfo {
    std::string network = "tcp";
    std::string inbound; // the protocol the client spoke: "HTTP", "SOCKS5"
    std::string source;  // "address:port" of the client
    std::string host;
    std::string address; // empty when only the upstream node learns it
    std::uint16_t port = 0;
    std::string rule; // the rule's type, or the mode that decided
    std::string rule_payload;
    std::vector<std::string> chain; // from the first group to the node
};

// `host` when it is an address literal, so the listing knows the address
// before any upstream does; empty for a name.
std::string literal_address(const std::string& host);

// Adds delivered bytes to the process's total and to one connection's.
class ByteTally {
public:
    ByteTally(std::atomic<std::uint64_t>& total, std::atomic<std::uint64_t>* own)
        : total_(total), own_(own) {}
    ByteTally& operator+=(std::uint64_t n) {
        total_ += n;
        if (own_)
            *own_ += n;
        return *this;
    }

private:
    std::atomic<std::uint64_t>& total_;
    std::atomic<std::uint64_t>* own_;
};

class ConnectionRegistry;

// One listed connection; it leaves the list when its last owner lets go.
class TrackedConnection {
public:
    TrackedConnection(ConnectionRegistry& registry, std::uint64_t id, ConnectionInfo info);
    ~TrackedConnection();
    TrackedConnection(const TrackedConnection&) = delete;
    TrackedConnection& operator=(const TrackedConnection&) = delete;

    std::uint64_t id() const { return id_; }
    const ConnectionInfo& info() const { return info_; }
    std::chrono::system_clock::time_point start() const { return start_; }

    std::atomic<std::uint64_t> up{0};
    std::atomic<std::uint64_t> down{0};

    // How the relay ends both legs; a close asked for before it is set runs at once.
    void set_closer(std::function<void()> closer);
    void close();

private:
    ConnectionRegistry& registry_;
    const std::uint64_t id_;
    const ConnectionInfo info_;
    const std::chrono::system_clock::time_point start_ = std::chrono::system_clock::now();
    std::mutex mutex_;
    std::function<void()> closer_;
    bool close_requested_ = false;
};

class ConnectionRegistry {
public:
    std::shared_ptr<TrackedConnection> add(ConnectionInfo info);

    // The live connections, oldest first.
    nlohmann::json listing() const;
    std::size_t size() const;

    // False when no connection has that id.
    bool close(std::uint64_t id);
    void close_all();

private:
    friend class TrackedConnection;
    void remove(std::uint64_t id);

    mutable std::mutex mutex_;
    std::uint64_t next_id_ = 1;
    // Entries unlist themselves in their destructor, under the same lock, so
    // the pointers here are always alive.
    std::map<std::uint64_t, TrackedConnection*> connections_;
};

} // namespace vortan
