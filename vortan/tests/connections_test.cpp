// The live connection list: listing, closing and the /connections stream.
#include "core_harness.h"

#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

namespace vortan::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Opens traffic through a running core's mixed port and checks what the controller tells about it.
// StalledDownload makes a connection that stays open because its client stops reading;
// SilentServer and open_tunnels make thousands that carry nothing after the CONNECT answer. The
// list is read by polling GET /connections or from the WebSocket stream of the same path. The
// tests that carry traffic wait until the list shows it, delete by id or all at once, and wait for
// the list to empty, since the client's view and the core's list need not change at the same
// moment.
enum class ProxyRequest { Connect, PlainHttp };

// A download through the mixed port, in a CONNECT tunnel or as a plain proxy
// request, that the test reads only a little of, so it stays open until the
// core ends it.
class StalledDownload {
public:
    // Returns only after 64 KiB of the answer have come through, so the route is settled and the
    // relay is running by then. `size` has to be well above that, or the last read below could not
    // be filled.
    StalledDownload(std::uint16_t mixed_port, std::uint16_t origin_port, std::size_t size,
                    ProxyRequest kind = ProxyRequest::Connect)
        : socket_(io_) {
        socket_.connect({asio::ip::make_address("127.0.0.1"), mixed_port});
        auto authority = "127.0.0.1:" + std::to_string(origin_port);
        auto path = "/bytes/" + std::to_string(size);
        if (kind == ProxyRequest::Connect) {
            asio::write(socket_, asio::buffer("CONNECT " + authority +
                                              " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n"));
            asio::streambuf answer;
            // This may read past the header, but the origin has not been asked for anything yet,
            // so dropping `answer` loses no part of the download.
            asio::read_until(socket_, answer, "\r\n\r\n");
            std::string head(asio::buffers_begin(answer.data()), asio::buffers_end(answer.data()));
            if (head.find(" 200 ") == std::string::npos)
                throw std::runtime_error("CONNECT refused: " + head);
        } else {
            // Outside a tunnel the proxy learns the target from the request line, so the URL goes
            // there in full; inside one the origin gets the bare path.
            path = "http://" + authority + path;
        }
        asio::write(socket_,
                    asio::buffer("GET " + path + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n"));
        std::vector<char> first(64 * 1024);
        asio::read(socket_, asio::buffer(first));
    }

    // Reads on until the connection ends or `limit` passes; true when it ended.
    bool ends_within(std::chrono::seconds limit) {
        std::vector<char> chunk(256 * 1024);
        bool ended = false;
        // The handler refers to this function's locals, which works because handlers run only
        // inside run_for below. An end of stream and a reset both count as the end, and after
        // either no new read is started, so run_for returns early instead of waiting out the
        // limit.
        std::function<void()> read_more = [&] {
            socket_.async_read_some(asio::buffer(chunk),
                                    [&](boost::system::error_code ec, std::size_t n) {
                                        received_ += n;
                                        if (ec)
                                            ended = true;
                                        else
                                            read_more();
                                    });
        };
        read_more();
        io_.run_for(limit);
        return ended;
    }
    std::size_t received() const { return received_; }

private:
    asio::io_context io_;
    tcp::socket socket_;
    // Starts at what the constructor has already read. The origin's response header is counted
    // too, so this is bytes off the socket, not bytes of the body.
    std::size_t received_ = 64 * 1024;
};

json listed(const CoreHarness& harness) {
    auto answer = harness.call("GET", "/connections");
    EXPECT_EQ(answer.status, 200);
    return json::parse(answer.body);
}

// Polls the list until `wanted` holds or 30 s pass.
json list_when(const CoreHarness& harness, const std::function<bool(const json&)>& wanted) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    auto list = listed(harness);
    // The list is tested before the first sleep, so a condition that already holds costs no wait.
    // After the deadline the last list is returned as it is, so callers check the condition again.
    while (!wanted(list) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        list = listed(harness);
    }
    return list;
}

std::size_t count(const json& list) {
    return list["connections"].size();
}

std::string profile_through_socks(std::uint16_t socks_port) {
    return "proxies:\n"
           "  - {name: 'socks node', type: socks5, server: 127.0.0.1, port: " +
           std::to_string(socks_port) +
           "}\n"
           "proxy-groups:\n"
           "  - {name: pick, type: select, proxies: ['socks node', DIRECT]}\n"
           "rules:\n"
           "  - DOMAIN-SUFFIX,example.org,DIRECT\n"
           "  - IP-CIDR,127.0.0.0/8,pick,no-resolve\n"
           "  - MATCH,DIRECT\n";
}

void expect_listed_and_closed(const CoreHarness& harness, const OriginServer& origin,
                              ProxyRequest kind) {
    // Far more than the socket buffers on the way are expected to hold, so the transfer stalls
    // midway once the client stops reading.
    constexpr std::size_t size = 50'000'000;
    StalledDownload download(harness.mixed_port(), origin.port(), size, kind);
    // Waiting for the entry alone is not enough: its byte counter may still be behind the 64 KiB
    // the client has already read.
    auto list = list_when(harness, [](const json& l) {
        return count(l) == 1 && l["connections"][0]["download"].get<std::uint64_t>() >= 64 * 1024;
    });
    ASSERT_EQ(count(list), 1u) << list.dump();
    const auto& entry = list["connections"][0];
    EXPECT_EQ(entry["network"], "tcp");
    EXPECT_EQ(entry["inbound"], "HTTP");
    EXPECT_TRUE(entry["source"].get<std::string>().starts_with("127.0.0.1:"));
    EXPECT_EQ(entry["host"], "127.0.0.1");
    EXPECT_EQ(entry["address"], "127.0.0.1");
    EXPECT_EQ(entry["port"], origin.port());
    EXPECT_EQ(entry["rule"], "IP-CIDR");
    EXPECT_EQ(entry["rulePayload"], "127.0.0.0/8");
    // The chain runs from the group the rule named to the node that was used.
    EXPECT_EQ(entry["chain"], json({"pick", "socks node"}));
    EXPECT_GT(entry["upload"].get<std::uint64_t>(), 0u);
    // Only the length is compared, 24 characters: a UTC time with milliseconds.
    EXPECT_EQ(entry["start"].get<std::string>().size(),
              std::string("2026-01-01T00:00:00.000Z").size());
    // The totals also cover connections that have ended, such as the one from the first round when
    // this runs a second time, so they may exceed the entry's own counts.
    EXPECT_GE(list["downloadTotal"].get<std::uint64_t>(), entry["download"].get<std::uint64_t>());
    EXPECT_GE(list["uploadTotal"].get<std::uint64_t>(), entry["upload"].get<std::uint64_t>());

    auto id = entry["id"].get<std::string>();
    EXPECT_EQ(harness.call("DELETE", "/connections/" + id).status, 204);
    EXPECT_TRUE(download.ends_within(30s));
    // Fewer bytes than the whole file show that the deletion cut the download, rather than that it
    // ran to its end.
    EXPECT_LT(download.received(), size);
    list = list_when(harness, [](const json& l) { return count(l) == 0; });
    EXPECT_EQ(count(list), 0u) << list.dump();
    // Gone, so a second close finds nothing.
    EXPECT_EQ(harness.call("DELETE", "/connections/" + id).status, 404);
}

TEST(Connections, ADownloadIsListedWithItsRouteAndEndsWhenClosed) {
    auto socks_port = free_port();
    auto microsocks = start_microsocks(socks_port);
    ASSERT_TRUE(wait_for_port(socks_port));
    CoreHarness harness;
    OriginServer origin;
    ASSERT_EQ(harness.load_profile(profile_through_socks(socks_port)).status, 204);
    EXPECT_EQ(count(listed(harness)), 0u);

    // Both rounds use the same core. The second one waits for a list of exactly one entry, so it
    // relies on the first leaving the list empty.
    for (auto kind : {ProxyRequest::Connect, ProxyRequest::PlainHttp}) {
        SCOPED_TRACE(kind == ProxyRequest::Connect ? "CONNECT" : "plain request");
        expect_listed_and_closed(harness, origin, kind);
    }
}

TEST(Connections, WrongIdsAndMethodsAreRefused) {
    CoreHarness harness;
    struct Case {
        std::string method;
        std::string target;
        int status;
    };
    // An id that is a number but belongs to no connection gives 404, while one that is not a plain
    // number gives 400. Deleting the whole list succeeds even when it is empty.
    const std::vector<Case> cases = {
        {"DELETE", "/connections/12345", 404}, {"DELETE", "/connections/abc", 400},
        {"DELETE", "/connections/-1", 400},    {"DELETE", "/connections/1/2", 400},
        {"GET", "/connections/1", 405},        {"POST", "/connections", 405},
        {"DELETE", "/connections", 204},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        auto answer = harness.call(c.method, c.target);
        EXPECT_EQ(answer.status, c.status);
        if (c.status >= 400) {
            EXPECT_TRUE(json::parse(answer.body).contains("message"));
        }
    }
}

TEST(Connections, TheStreamFollowsTheListAndDeleteAllEndsEveryOne) {
    CoreHarness harness;
    OriginServer origin;
    ASSERT_EQ(harness.load_profile("rules:\n  - MATCH,DIRECT\n").status, 204);
    // Opened before any download, so the first message has to show an empty list.
    WebSocketReader stream(harness.controller_port(), "/connections");
    auto first = stream.collect(20s, 1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(count(json::parse(first[0])), 0u);

    std::vector<std::unique_ptr<StalledDownload>> downloads;
    for (int i = 0; i < 3; ++i)
        downloads.push_back(
            std::make_unique<StalledDownload>(harness.mixed_port(), origin.port(), 20'000'000));
    // Each message is a full list; one soon shows all three, with the rule that chose them.
    bool all_listed = false;
    // The downloads start one after another, so early messages may hold fewer than three entries.
    // Those are passed over.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!all_listed && std::chrono::steady_clock::now() < deadline) {
        for (const auto& text : stream.collect(2s)) {
            auto list = json::parse(text);
            if (count(list) != 3)
                continue;
            all_listed = true;
            for (const auto& entry : list["connections"]) {
                EXPECT_EQ(entry["rule"], "MATCH");
                EXPECT_EQ(entry["chain"], json({"DIRECT"}));
            }
        }
    }
    ASSERT_TRUE(all_listed);

    EXPECT_EQ(harness.call("DELETE", "/connections").status, 204);
    for (auto& download : downloads)
        EXPECT_TRUE(download->ends_within(30s));
    bool emptied = false;
    deadline = std::chrono::steady_clock::now() + 30s;
    while (!emptied && std::chrono::steady_clock::now() < deadline) {
        // Once true, `emptied` stays true for the rest of the batch. Messages sent before the last
        // removal may still list connections.
        for (const auto& text : stream.collect(2s))
            emptied = emptied || count(json::parse(text)) == 0;
    }
    EXPECT_TRUE(emptied);
}

// Accepts connections and holds them open, saying nothing.
class SilentServer {
public:
    SilentServer()
        : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
          port_(acceptor_.local_endpoint().port()) {
        // Asks for a long queue of pending connections, since the tunnels arrive nearly at once.
        acceptor_.listen(4096);
        // The accept must be pending before the thread starts, or run() would find no work and
        // return at once.
        accept_next();
        thread_ = std::thread([this] { io_.run(); });
    }
    // The thread is joined before the members go away, as its handlers use the acceptor and
    // `held_`.
    ~SilentServer() {
        io_.stop();
        thread_.join();
    }
    std::uint16_t port() const { return port_; }

private:
    void accept_next() {
        // Handlers run on the one thread that calls run(), so `held_` needs no lock. Keeping the
        // socket there is what holds the tunnel open. Errors other than an aborted accept do not
        // stop the accepting.
        acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
            if (!ec)
                held_.push_back(std::move(socket));
            if (ec != asio::error::operation_aborted)
                accept_next();
        });
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::uint16_t port_;
    std::vector<tcp::socket> held_;
    std::thread thread_;
};

// Opens `n` CONNECT tunnels at once; returns how many the core established.
std::size_t open_tunnels(asio::io_context& io, std::uint16_t mixed_port, std::uint16_t target_port,
                         std::size_t n, std::vector<std::unique_ptr<tcp::socket>>& sockets) {
    std::size_t established = 0;
    auto request = "CONNECT 127.0.0.1:" + std::to_string(target_port) + " HTTP/1.1\r\n\r\n";
    for (std::size_t i = 0; i < n; ++i) {
        // Each socket has its own allocation, so the reference in its coroutine stays valid when
        // the vector grows.
        auto& socket = *sockets.emplace_back(std::make_unique<tcp::socket>(io));
        asio::co_spawn(
            io,
            [&socket, &established, &request, mixed_port]() -> awaitable<void> {
                boost::system::error_code ec;
                co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), mixed_port},
                                              asio::redirect_error(use_awaitable, ec));
                // A failed tunnel ends its coroutine without counting, so the caller sees it as a
                // shortfall in the result.
                if (ec)
                    co_return;
                co_await asio::async_write(socket, asio::buffer(request),
                                           asio::redirect_error(use_awaitable, ec));
                std::string answer;
                co_await asio::async_read_until(socket, asio::dynamic_buffer(answer), "\r\n\r\n",
                                                asio::redirect_error(use_awaitable, ec));
                if (!ec && answer.find(" 200 ") != std::string::npos)
                    ++established;
            },
            asio::detached);
    }
    // All coroutines run here on the calling thread, so `established` needs no lock. The call
    // returns as soon as the last one finishes; 120 s is only the limit. The sockets belong to the
    // caller and stay open afterwards.
    io.run_for(120s);
    io.restart();
    return established;
}

TEST(Connections, TwoThousandAreListedAndClosedTogether) {
    CoreHarness harness;
    SilentServer target;
    ASSERT_EQ(harness.load_profile("rules:\n  - MATCH,DIRECT\n").status, 204);
    asio::io_context io;
    // Declared after `io`, so the sockets are destroyed before the context they use.
    std::vector<std::unique_ptr<tcp::socket>> sockets;
    constexpr std::size_t n = 2000;
    ASSERT_EQ(open_tunnels(io, harness.mixed_port(), target.port(), n, sockets), n);

    auto list = list_when(harness, [](const json& l) { return count(l) == n; });
    ASSERT_EQ(count(list), n);
    // A set drops duplicates, so its size equals `n` only if no two connections share an id.
    std::set<std::string> ids;
    for (const auto& entry : list["connections"])
        ids.insert(entry["id"].get<std::string>());
    EXPECT_EQ(ids.size(), n);

    // The stream carries the same list.
    WebSocketReader stream(harness.controller_port(), "/connections");
    auto message = stream.collect(30s, 1);
    ASSERT_EQ(message.size(), 1u);
    EXPECT_EQ(count(json::parse(message[0])), n);

    EXPECT_EQ(harness.call("DELETE", "/connections").status, 204);
    list = list_when(harness, [](const json& l) { return count(l) == 0; });
    EXPECT_EQ(count(list), 0u);
}

} // namespace
} // namespace vortan::testing
