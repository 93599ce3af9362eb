#include "controller/controller_listener.h"

#include "controller/http_session.h"
#include "core.h"

#include <stdexcept>

namespace vortan {

namespace {

tcp::acceptor listen_on(Core& core, const tcp::endpoint& endpoint, boost::system::error_code& ec) {
    tcp::acceptor acceptor(asio::make_strand(core.executor()));
    acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    return acceptor;
}

} // namespace

std::shared_ptr<ControllerListener> ControllerListener::open(Core& core, const std::string& host,
                                                             std::uint16_t port) {
    boost::system::error_code ec;
    auto address = asio::ip::make_address(host == "localhost" ? "127.0.0.1" : host, ec);
    if (ec || !address.is_loopback())
        throw std::runtime_error("the controller listens only on a loopback address, not '" + host +
                                 "'");
    auto acceptor = listen_on(core, {address, port}, ec);
    if (ec == asio::error::address_in_use) {
        core.log().warning("controller port " + std::to_string(port) +
                           " is taken; listening on a free port instead");
        acceptor = listen_on(core, {address, 0}, ec);
    }
    if (ec)
        throw std::runtime_error("cannot open the controller on " + host + ":" +
                                 std::to_string(port) + ": " + ec.message());
    auto listener = std::make_shared<ControllerListener>(core, std::move(acceptor));
    asio::co_spawn(listener->acceptor_.get_executor(), listener->accept_loop(), asio::detached);
    return listener;
}

ControllerListener::ControllerListener(Core& core, tcp::acceptor acceptor)
    : core_(core), acceptor_(std::move(acceptor)), endpoint_(acceptor_.local_endpoint()) {}

std::string ControllerListener::address() const {
    auto host = endpoint_.address().to_string();
    if (endpoint_.address().is_v6())
        host = "[" + host + "]";
    return host + ":" + std::to_string(endpoint_.port());
}

awaitable<void> ControllerListener::accept_loop() {
    auto self = shared_from_this();
    for (;;) {
        auto strand = asio::make_strand(core_.executor());
        boost::system::error_code ec;
        auto socket =
            co_await acceptor_.async_accept(strand, asio::redirect_error(use_awaitable, ec));
        if (ec == asio::error::operation_aborted || !acceptor_.is_open())
            co_return;
        if (ec) {
            core_.log().warning("controller: " + ec.message());
            asio::steady_timer pause(strand, accept_retry_pause);
            co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
            continue;
        }
        asio::co_spawn(strand, serve_controller_connection(core_, std::move(socket)),
                       asio::detached);
    }
}

} // namespace vortan
