#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
// clang-format off
#include <utility>
#include <boost/asio/co_spawn.hpp>
// clang-format on
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <memory>

namespace pelora::service {

// Accepts until the acceptor closes and runs `serve(socket)` for each client; a
// client that breaks the protocol only ends its own session.
template <class Serve>
boost::asio::awaitable<void> acceptEach(std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor,
                                        Serve serve) {
    namespace asio = boost::asio;
    for (;;) {
        boost::system::error_code ec;
        asio::ip::tcp::socket socket =
            co_await acceptor->async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec == asio::error::operation_aborted)
            co_return;
        if (ec)
            continue;
        asio::co_spawn(acceptor->get_executor(), serve(std::move(socket)),
                       [](std::exception_ptr) {});
    }
}

} // namespace pelora::service
