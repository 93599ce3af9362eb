/*
 * Opens listening sockets and runs an accept loop that hands each connection to a callback with
 * the executor chosen for it. One accept is pending at a time, and its handler starts the next, at
 * once or after a pause on an error. The handler owns the Listener, which thus lives until close()
 * aborts that accept.
 */
#include "listener.h"

namespace vortan {

tcp::acceptor listen_on(asio::any_io_executor executor, const tcp::endpoint& endpoint,
                        boost::system::error_code& ec) {
    // On failure ec holds the first error and the acceptor returned must not go to a Listener,
    // whose constructor asks for its local endpoint and would throw.
    tcp::acceptor acceptor(executor);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    return acceptor;
}

Listener::Listener(Placement placement, tcp::acceptor acceptor, LogHub& log, std::string name,
                   Serve serve)
    : placement_(std::move(placement)), acceptor_(std::move(acceptor)),
      endpoint_(acceptor_.local_endpoint()), log_(log), name_(std::move(name)),
      serve_(std::move(serve)) {}

void Listener::start() {
    accept_next();
}

void Listener::close() {
    std::lock_guard lock(mutex_);
    boost::system::error_code ignored;
    acceptor_.close(ignored);
}

void Listener::accept_next() {
    // Asio never runs the handler inside async_accept, so its own call to accept_next() cannot
    // meet this lock still held.
    std::lock_guard lock(mutex_);
    if (!acceptor_.is_open())
        return;
    auto executor = placement_();
    acceptor_.async_accept(executor, [self = shared_from_this(),
                                      executor](boost::system::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted)
            return;
        if (ec) {
            self->log_.warning(self->name_ + ": " + ec.message());
            // The handler shares the timer, which would otherwise be destroyed, and its wait
            // cancelled, on return.
            auto pause = std::make_shared<asio::steady_timer>(executor, accept_retry_pause);
            pause->async_wait([self, pause](boost::system::error_code) { self->accept_next(); });
            return;
        }
        // What arrives is relayed at once; Nagle would hold a small write
        // until the client acknowledges the one before.
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        self->serve_(std::move(socket), executor);
        self->accept_next();
    });
}

} // namespace vortan
