// The one way the core accepts connections, for the proxy ports and the
// controller alike: each connection on the executor the listener is given for
// it, a pause after a failed accept, and close() from any thread.
#pragma once

#include "asio_prelude.h"
#include "log_hub.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace vortan {

// How long a listener waits after a failed accept: failures such as running out
// of descriptors repeat at once, and retrying at once would spin and flood the log.
inline constexpr std::chrono::milliseconds accept_retry_pause{100};

// Opens, binds and listens (reusing the address, as a restarted core must).
tcp::acceptor listen_on(asio::any_io_executor executor, const tcp::endpoint& endpoint,
                        boost::system::error_code& ec);

class Listener : public std::enable_shared_from_this<Listener> {
public:
    using Serve = std::function<void(tcp::socket, asio::any_io_executor)>;
    // Where the next connection runs: an executor of a context that one thread
    // runs, so the connection's handlers never run at once and need no strand.
    using Placement = std::function<asio::any_io_executor()>;

    // `name` starts the warning a failed accept logs ("inbound port 7890").
    Listener(Placement placement, tcp::acceptor acceptor, LogHub& log, std::string name,
             Serve serve);

    void start();
    // Stops accepting at once; connections already accepted go on.
    void close();
    const tcp::endpoint& endpoint() const { return endpoint_; }

private:
    void accept_next();

    // Guards the acceptor: close() comes from other threads than accepts.
    std::mutex mutex_;
    Placement placement_;
    tcp::acceptor acceptor_;
    tcp::endpoint endpoint_;
    LogHub& log_;
    std::string name_;
    Serve serve_;
};

} // namespace vortan
