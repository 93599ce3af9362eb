/*
 * Opens a listening port and starts a session for each client it accepts. The accept callback
 * wraps the socket in a shared InboundConnection and spawns serve_client() on the executor it was
 * given, which reads one byte and picks the session by it. The callbacks hold the core by
 * reference, so it must outlive the listener.
 */
#include "inbound/inbound_port.h"

#include "core.h"
#include "inbound/http_proxy_session.h"
#include "inbound/inbound_connection.h"
#include "inbound/socks5_session.h"
#include "wire/socks5.h"

namespace vortan {

namespace {

// The deadline set here also covers the session's later handshake reads and writes on the stream,
// until one of them changes it. The first byte is only looked at, not consumed, because the
// session parses it again. If the port does not offer the protocol found, the coroutine ends
// without an answer; with `protocols` 1, for example, a SOCKS5 client matches neither branch.
awaitable<void> serve_client(std::shared_ptr<InboundConnection> connection, int protocols) {
    connection->stream().expires_after(connection->core().timeouts().handshake);
    bool started = co_await connection->ensure(1);
    if (!started)
        co_return;
    bool socks = static_cast<std::uint8_t>(connection->buffered()[0]) == wire::socks5::version;
    if (socks && (protocols & inbound_socks5))
        co_await serve_socks5(connection);
    else if (!socks && (protocols & inbound_http))
        co_await serve_http_proxy(connection);
}

} // namespace

std::shared_ptr<InboundPort> InboundPort::open(Core& core, const std::string& address,
                                               std::uint16_t port, int protocols) {
    boost::system::error_code ec;
    auto acceptor = listen_on(core.executor(), {asio::ip::make_address(address), port}, ec);
    if (ec)
        throw boost::system::system_error(ec);
    // Asks the acceptor for the port, so the name is right even when port 0 let the system choose
    // one.
    auto name = "inbound port " + std::to_string(acceptor.local_endpoint().port());
    auto listener = std::make_shared<Listener>(
        [&core] { return core.connection_executor(); }, std::move(acceptor), core.log(),
        std::move(name),
        [&core, protocols](tcp::socket socket, asio::any_io_executor executor) {
            auto connection = std::make_shared<InboundConnection>(core, std::move(socket));
            asio::co_spawn(executor, serve_client(connection, protocols), asio::detached);
        });
    listener->start();
    return std::make_shared<InboundPort>(std::move(listener));
}

InboundPort::InboundPort(std::shared_ptr<Listener> listener) : listener_(std::move(listener)) {}

} // namespace vortan
