/*
 * Resolves host names by sending DNS queries over UDP. resolve() builds a query for each address
 * type and passes it to exchange(), which tries the servers in order through ask() until one
 * answers or the deadline passes. No answer travels back as an empty byte vector, and resolve()
 * turns a lookup that found no address into an OutboundError. choose_servers() draws up a server
 * list from the profile's settings or, failing those, from the system's resolver files.
 */
#include "tun/dns_client.h"

#include "ascii_case.h"
#include "outbound/outbound.h"
#include "outbound/tun_bypass.h"
#include "tun/asio_address.h"
#include "tun/dns_message.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

namespace vortan::tun {

namespace {

std::uint16_t random_id() {
    // One generator per thread, so concurrent callers need no lock.
    thread_local std::mt19937 generator{std::random_device{}()};
    return static_cast<std::uint16_t>(generator());
}

// A file that cannot be opened gives an empty text, which read_resolv_conf turns into an empty
// list.
std::string file_text(const char* path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool is_loopback(const udp::endpoint& endpoint) {
    return endpoint.address().is_loopback();
}

// One query to one server; empty when it does not answer in time.
awaitable<std::vector<std::uint8_t>> ask(const udp::endpoint& server,
                                         const std::vector<std::uint8_t>& query,
                                         DnsClient::Deadline deadline) {
    auto executor = co_await asio::this_coro::executor;
    // Shared with the timer handler, which may run after this coroutine has ended.
    auto socket = std::make_shared<udp::socket>(executor);
    boost::system::error_code ec;
    socket->open(server.protocol(), ec);
    if (ec)
        co_return std::vector<std::uint8_t>{};
    // Done after open(), which creates the handle, and before the first datagram leaves.
    mark_outbound_socket(socket->native_handle());
    asio::steady_timer timer(executor, deadline);
    timer.async_wait([socket](boost::system::error_code wait) {
        // A cancelled wait arrives with an error and must not close the socket. Closing it on
        // expiry is what ends a pending receive, which has no timeout of its own.
        if (!wait) {
            boost::system::error_code ignored;
            socket->close(ignored);
        }
    });
    co_await socket->async_send_to(asio::buffer(query), server,
                                   asio::redirect_error(use_awaitable, ec));
    std::vector<std::uint8_t> answer(65535);
    while (!ec) {
        udp::endpoint from;
        auto n = co_await socket->async_receive_from(asio::buffer(answer), from,
                                                     asio::redirect_error(use_awaitable, ec));
        // Only the server's answer to this query counts; anything else is noise
        // or a spoofing attempt.
        if (!ec && from == server && n >= 2 && answer[0] == query[0] && answer[1] == query[1]) {
            timer.cancel();
            answer.resize(n);
            co_return answer;
        }
        // A refusal ends the wait at once, so exchange() can go on to the next server.
        if (ec == asio::error::connection_refused)
            break;
        // Once the timer has closed the socket, the error stays set and ends the loop.
        if (ec && socket->is_open())
            ec.clear(); // an ICMP error for the datagram; the wait goes on
    }
    timer.cancel();
    co_return std::vector<std::uint8_t>{};
}

} // namespace

std::vector<std::string> read_resolv_conf(std::string_view text) {
    std::vector<std::string> servers;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string keyword, address;
        // Takes the first two words, so text after the address is ignored, and a line beginning
        // with # does not match the keyword.
        if (words >> keyword >> address && keyword == "nameserver")
            servers.push_back(address);
    }
    return servers;
}

std::optional<udp::endpoint> parse_name_server(std::string_view text) {
    if (text.starts_with("udp://"))
        text.remove_prefix(6);
    // Another scheme, such as https or tls, names a protocol that ask() does not speak.
    if (text.find("://") != std::string_view::npos)
        return std::nullopt;
    boost::system::error_code ec;
    // The whole text is tried first, because a bare IPv6 address such as ::1 holds colons that
    // must not be taken for a port separator.
    auto whole = asio::ip::make_address(std::string(text), ec);
    if (!ec)
        return udp::endpoint(whole, 53);
    auto target = parse_hijack_target(text);
    if (!target || target->address.empty())
        return std::nullopt;
    return udp::endpoint(asio::ip::make_address(target->address), target->port);
}

std::vector<udp::endpoint> DnsClient::choose_servers(const DnsSettings& dns,
                                                     std::vector<std::string>& problems) {
    std::vector<udp::endpoint> servers;
    // Main servers come before fallback ones, and the result keeps that order.
    for (const auto& list : {dns.nameserver, dns.fallback})
        for (const auto& entry : list) {
            if (auto server = parse_name_server(entry))
                servers.push_back(*server);
            else
                problems.push_back("dns: name server \"" + entry +
                                   "\" is not a plain UDP address; it is not used");
        }
    // One usable profile entry is enough to leave the system's servers out.
    if (!servers.empty())
        return servers;
    auto system = read_resolv_conf(file_text("/etc/resolv.conf"));
    auto from_system = [&](const std::vector<std::string>& entries) {
        std::vector<udp::endpoint> found;
        for (const auto& entry : entries)
            if (auto server = parse_name_server(entry))
                found.push_back(*server);
        return found;
    };
    servers = from_system(system);
    // A local stub forwards through sockets of its own, which TUN mode would
    // capture; the servers it forwards to are asked directly instead.
    if (!servers.empty() && std::all_of(servers.begin(), servers.end(), is_loopback)) {
        auto upstream =
            from_system(read_resolv_conf(file_text("/run/systemd/resolve/resolv.conf")));
        // Without an upstream list the local stub stays in use.
        if (!upstream.empty())
            servers = upstream;
    }
    if (servers.empty())
        problems.push_back("dns: no name server in the profile or in /etc/resolv.conf");
    return servers;
}

awaitable<std::vector<std::uint8_t>> DnsClient::exchange(std::vector<std::uint8_t> query,
                                                         Deadline deadline) {
    for (std::size_t i = 0; i < servers_.size(); ++i) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            break;
        // Each server gets a fair share of the time left, at least two seconds.
        auto share = std::max<std::chrono::steady_clock::duration>(
            (deadline - now) / static_cast<long>(servers_.size() - i), std::chrono::seconds(2));
        // The cap keeps the two-second floor from passing the deadline: with three silent servers
        // and 3 seconds left, the first gets 2 seconds, the second the remaining 1, and the third
        // is not asked.
        auto answer = co_await ask(servers_[i], query, std::min(deadline, now + share));
        if (!answer.empty())
            co_return answer;
    }
    co_return std::vector<std::uint8_t>{};
}

awaitable<std::vector<asio::ip::address>> DnsClient::resolve(std::string host, bool ipv6,
                                                             Deadline deadline) {
    std::vector<asio::ip::address> addresses;
    host = ascii_lower(host);
    if (host == "localhost" || host.ends_with(".localhost")) {
        // Answered without a query, and with the IPv4 address even when `ipv6` is set.
        addresses.push_back(asio::ip::address_v4::loopback());
        co_return addresses;
    }
    std::vector<std::uint16_t> types = {dns::type_a};
    if (ipv6)
        types.push_back(dns::type_aaaa);
    bool answered = false;
    for (auto type : types) {
        auto id = random_id();
        auto query = dns::build_query(id, host, type);
        if (query.empty())
            throw OutboundError(OutboundFailure::Unreachable,
                                "cannot resolve " + host + ": not a host name");
        auto answer = co_await exchange(std::move(query), deadline);
        auto found = dns::read_answer_addresses(answer, id);
        // One type without a usable answer does not spoil the other: IPv4 addresses already found
        // are returned even if the AAAA query fails.
        if (!found)
            continue;
        answered = true;
        for (const auto& address : *found)
            addresses.push_back(to_asio(address));
    }
    if (addresses.empty())
        throw OutboundError(OutboundFailure::Unreachable,
                            "cannot resolve " + host + ": " +
                                (answered ? "it has no address" : "no name server answered"));
    co_return addresses;
}

} // namespace vortan::tun
