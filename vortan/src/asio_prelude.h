// The one way the core includes Asio and Beast. Boost 1.74's Asio uses
// std::exchange without including <utility>, which GCC 12 in C++20 mode needs.
#pragma once

// clang-format off
#include <utility>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
// clang-format on

namespace vortan {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
namespace ssl = boost::asio::ssl;
using boost::asio::awaitable;
using boost::asio::use_awaitable;
} // namespace vortan
