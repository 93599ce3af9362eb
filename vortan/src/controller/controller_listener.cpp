/*
 * Opens the controller's port and starts a coroutine for each accepted socket.
 * ControllerListener::open checks the host, binds with one fallback to a free port, and wires a
 * generic Listener to serve_controller_connection. The resulting object holds that Listener and
 * can report the address in use.
 */
#include "controller/controller_listener.h"

#include "controller/http_session.h"
#include "core.h"
#include "wire/destination.h"

#include <stdexcept>

namespace vortan {

std::shared_ptr<ControllerListener> ControllerListener::open(Core& core, const std::string& host,
                                                             std::uint16_t port) {
    boost::system::error_code ec;
    // make_address parses address literals and resolves no names, so "localhost" has to be mapped
    // by hand.
    auto address = asio::ip::make_address(host == "localhost" ? "127.0.0.1" : host, ec);
    if (ec || !address.is_loopback())
        throw std::runtime_error("the controller listens only on a loopback address, not '" + host +
                                 "'");
    auto acceptor = listen_on(core.executor(), {address, port}, ec);
    if (ec == asio::error::address_in_use) {
        core.log().warning("controller port " + std::to_string(port) +
                           " is taken; listening on a free port instead");
        // Port 0 lets the system pick a free port. The result goes into the same ec, so the check
        // below covers whichever attempt came last.
        acceptor = listen_on(core.executor(), {address, 0}, ec);
    }
    if (ec)
        throw std::runtime_error("cannot open the controller on " + host + ":" +
                                 std::to_string(port) + ": " + ec.message());
    // Both lambdas hold core by reference, so Core has to outlive the listener.
    auto listener = std::make_shared<Listener>(
        [&core] { return core.executor(); }, std::move(acceptor), core.log(), "controller",
        [&core](tcp::socket socket, asio::any_io_executor executor) {
            // The coroutine takes over the socket and runs detached; nothing here waits for it.
            asio::co_spawn(executor, serve_controller_connection(core, std::move(socket)),
                           asio::detached);
        });
    listener->start();
    return std::make_shared<ControllerListener>(std::move(listener));
}

ControllerListener::ControllerListener(std::shared_ptr<Listener> listener)
    : listener_(std::move(listener)) {}

std::string ControllerListener::address() const {
    // Read from the listener and not from the configured port, which differs after the fallback.
    const auto& endpoint = listener_->endpoint();
    return Destination{endpoint.address().to_string(), endpoint.port()}.text();
}

} // namespace vortan
