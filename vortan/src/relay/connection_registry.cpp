/*
 * Keeps a table of live connections that owns none of them: callers hold the shared pointers, and
 * the table holds raw ones that each destructor removes. Listing and closing use those pointers
 * under the registry's lock. A close request reaches the connection's closer, or waits in a flag
 * until one is set.
 */
#include "relay/connection_registry.h"

#include "utc_time_text.h"

#include <boost/asio/ip/address.hpp>

namespace vortan {

TrackedConnection::TrackedConnection(ConnectionRegistry& registry, std::uint64_t id,
                                     ConnectionInfo info)
    : registry_(registry), id_(id), info_(std::move(info)) {}

// Blocks while the registry is listing or closing, so the members outlive any use through the
// table.
TrackedConnection::~TrackedConnection() {
    registry_.remove(id_);
}

std::string literal_address(const std::string& host) {
    boost::system::error_code ec;
    boost::asio::ip::make_address(host, ec);
    return ec ? std::string() : host;
}

void TrackedConnection::set_closer(std::function<void()> closer) {
    std::unique_lock lock(mutex_);
    closer_ = std::move(closer);
    if (close_requested_) {
        // Called from a copy with the lock released, so the closer may call back into this
        // connection without deadlock.
        auto now = closer_;
        lock.unlock();
        now();
    }
}

// Each call runs the closer again, so it must tolerate repeats.
void TrackedConnection::close() {
    std::unique_lock lock(mutex_);
    close_requested_ = true;
    if (!closer_)
        return;
    auto now = closer_;
    lock.unlock();
    now();
}

std::shared_ptr<TrackedConnection> ConnectionRegistry::add(ConnectionInfo info) {
    std::lock_guard lock(mutex_);
    auto id = next_id_++;
    auto connection = std::make_shared<TrackedConnection>(*this, id, std::move(info));
    connections_.emplace(id, connection.get());
    return connection;
}

void ConnectionRegistry::remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    connections_.erase(id);
}

std::size_t ConnectionRegistry::size() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

nlohmann::json ConnectionRegistry::listing() const {
    auto list = nlohmann::json::array();
    std::lock_guard lock(mutex_);
    // Ids only grow and the map is sorted by them, which gives oldest first.
    for (const auto& [id, connection] : connections_) {
        const auto& info = connection->info();
        list.push_back({{"id", std::to_string(id)},
                        {"network", info.network},
                        {"inbound", info.inbound},
                        {"source", info.source},
                        {"host", info.host},
                        {"address", info.address},
                        {"port", info.port},
                        {"rule", info.rule},
                        {"rulePayload", info.rule_payload},
                        {"chain", info.chain},
                        {"upload", connection->up.load()},
                        {"download", connection->down.load()},
                        {"start", utc_time_text(connection->start())}});
    }
    return list;
}

bool ConnectionRegistry::close(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(id);
    if (it == connections_.end())
        return false;
    // The closer runs with the registry's lock held. It must not call the registry or drop the
    // connection's last owner inline, because the destructor takes the same non-recursive lock;
    // posting the work elsewhere avoids that.
    it->second->close();
    return true;
}

void ConnectionRegistry::close_all() {
    std::lock_guard lock(mutex_);
    for (const auto& [id, connection] : connections_)
        connection->close();
}

} // namespace vortan
