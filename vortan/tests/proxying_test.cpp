// The mixed port with real clients (curl) and real upstream nodes
// (microsocks, tinyproxy), routing, delay tests and the live streams.
#include "core_harness.h"

#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace vortan::testing {
namespace {

using nlohmann::json;

// Starts a whole core for each test and drives it from outside, the way a user's programs would.
// Most node tests follow one path: start upstream servers on free ports, load a profile through
// the controller, choose a node with a PUT on a group, then send a request through the mixed port
// and compare what the origin's answer looks like to the client. Tests that load no profile rely
// on connections going out directly. Log lines and traffic samples arrive some time after the
// event, so those checks collect them until a deadline and do not expect them at once.
TEST(MixedPort, ServesHttpAndSocks5Clients) {
    CoreHarness harness;
    OriginServer origin;
    struct Case {
        std::string scheme;
        std::vector<std::string> extra;
    };
    const std::vector<Case> cases = {
        {"http", {}},                // absolute-form forwarding
        {"http", {"--proxytunnel"}}, // CONNECT
        {"socks5", {}},              // IPv4 address
        {"socks5h", {}},             // domain name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scheme + (c.extra.empty() ? "" : " " + c.extra[0]));
        auto result = harness.curl(c.scheme, origin.url("/hello"), c.extra);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.output, "hello from origin");
    }
    // With socks5h curl passes the name on unresolved, so the core itself has to look up
    // localhost. The other URLs carry a numeric address.
    auto by_name =
        harness.curl("socks5h", "http://localhost:" + std::to_string(origin.port()) + "/hello");
    EXPECT_EQ(by_name.output, "hello from origin");
    auto post = harness.curl("http", origin.url("/echo"), {"--data", "payload=1"});
    EXPECT_EQ(post.output, "path=/echo body=payload=1");
}

TEST(MixedPort, KeepsHttpConnectionsAlive) {
    CoreHarness harness;
    OriginServer origin;
    // Both URLs go into one curl run, since a connection can only be reused inside one process.
    // num_connects counts the new connections of a transfer: 1 for the first and 0 for the second
    // means the proxy kept the connection open.
    auto result = harness.curl("http", origin.url("/hello"),
                               {"-w", "|%{num_connects}\n", origin.url("/bytes/5")});
    EXPECT_EQ(result.exit_code, 0);
    // curl fetches /bytes/5 first; the second request reuses that connection.
    EXPECT_EQ(result.output, "xxxxx|1\nhello from origin|0\n");
}

// Bodies stream through the HTTP proxy in pieces: larger than one piece, of
// unknown length (chunked), and absent (HEAD).
TEST(MixedPort, ForwardsHttpBodiesOfEveryKind) {
    CoreHarness harness;
    OriginServer origin;
    TempDir dir;
    const auto upload = byte_pattern(300 * 1024);
    // The leading @ makes curl read the body from the file, and --data-binary sends it byte for
    // byte, without stripping line breaks.
    const auto upload_file = "@" + dir.write("upload", upload).string();
    struct Case {
        std::string name;
        std::string target;
        std::vector<std::string> extra;
        std::string expected;
    };
    // The HEAD row needs one -o for each of its two URLs, leaving just the -w text in the output.
    // An answer to HEAD may announce a length but carries no body, so a proxy that waited for one
    // would hang. The 0 in the second line shows the connection was still usable afterwards.
    const std::vector<Case> cases = {
        {"large answer", "/pattern/1000000", {}, byte_pattern(1000000)},
        {"large upload", "/echo", {"--data-binary", upload_file}, "path=/echo body=" + upload},
        {"chunked upload",
         "/echo",
         {"--data-binary", upload_file, "-H", "Transfer-Encoding: chunked"},
         "path=/echo body=" + upload},
        {"HEAD, twice on one connection",
         "/bytes/5",
         {"-I", "-o", "/dev/null", "-o", "/dev/null", "-w", "%{http_code} %{num_connects}\n",
          origin.url("/bytes/7")},
         "200 1\n200 0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = harness.curl("http", origin.url(c.target), c.extra);
        EXPECT_EQ(result.exit_code, 0);
        // Sizes are compared first, and the contents then as a plain boolean, so a failure does
        // not print a megabyte of data.
        EXPECT_EQ(result.output.size(), c.expected.size());
        EXPECT_TRUE(result.output == c.expected);
    }
}

// Each row sends raw bytes that a well-behaved client would not send, or that ask for something
// that must fail, and checks the start of the answer. One core serves the whole table, so a row
// that damaged it would show in the later ones.
TEST(MixedPort, AnswersBadInputWithClearErrors) {
    Timeouts quick;
    // Shortened so that the silent client and the stalled greeting are dropped after about two
    // seconds.
    quick.handshake = std::chrono::seconds(2);
    CoreHarness harness("", quick);
    auto port = harness.mixed_port();
    struct Case {
        std::string name;
        std::string bytes;
        std::string expected_prefix;
    };
    // The SOCKS rows give their lengths explicitly because the bytes contain zeros, at which a
    // plain string literal would end. Where the greeting is accepted, the answer begins with 05 00
    // and the fourth byte is the code for the fault: 7 for bind, 8 for the address type, 5 for a
    // refusal, 1 for the wrong version.
    const std::vector<Case> cases = {
        {"garbage", "NOT HTTP AT ALL\r\n\r\n", "HTTP/1.1 400"},
        {"origin form", "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400"},
        {"huge header",
         "GET http://127.0.0.1/ HTTP/1.1\r\nX: " + std::string(40000, 'a') + "\r\n\r\n",
         "HTTP/1.1 431"},
        {"connect without port", "CONNECT 127.0.0.1 HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
        {"refused destination", "CONNECT 127.0.0.1:1 HTTP/1.1\r\n\r\n", "HTTP/1.1 502"},
        {"socks without no-auth", std::string("\x05\x01\x02", 3), std::string("\x05\xff", 2)},
        {"socks bind", std::string("\x05\x01\x00\x05\x02\x00\x01\x7f\x00\x00\x01\x00\x50", 13),
         std::string("\x05\x00\x05\x07", 4)},
        {"socks bad address type",
         std::string("\x05\x01\x00\x05\x01\x00\x09\x7f\x00\x00\x01\x00\x50", 13),
         std::string("\x05\x00\x05\x08", 4)},
        {"socks refused", std::string("\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01\x00\x01", 13),
         std::string("\x05\x00\x05\x05", 4)},
        {"socks request of another version",
         std::string("\x05\x01\x00\x04\x01\x00\x01\x7f\x00\x00\x01\x00\x50", 13),
         std::string("\x05\x00\x05\x01", 4)},
        {"silent client", "", ""},
        {"stalled socks greeting", std::string("\x05\x03\x00", 3), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The core ends every one of these connections itself: nothing hangs.
        auto answer = raw_exchange(port, c.bytes, std::chrono::seconds(30));
        // The 30 seconds are far above the handshake limit, so an exchange that is not closed by
        // then means the core let the connection hang.
        EXPECT_TRUE(answer.closed);
        EXPECT_EQ(answer.bytes.substr(0, c.expected_prefix.size()), c.expected_prefix);
        // An empty prefix matches whatever arrived, so for these rows the check above says
        // nothing. This one requires that the core closed without sending a byte.
        if (c.expected_prefix.empty()) {
            EXPECT_TRUE(answer.bytes.empty());
        }
    }
    // Still serving after all of that.
    OriginServer origin;
    EXPECT_EQ(harness.curl("socks5", origin.url("/hello")).output, "hello from origin");
}

std::string socks_connect_request(std::uint16_t port) {
    std::string request("\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01", 11);
    request.push_back(static_cast<char>(port >> 8));
    request.push_back(static_cast<char>(port & 0xff));
    return request;
}

// Uses up the process's file descriptors while a client is waiting, then counts how often the core
// complains. The core runs inside the test process, so the shortage hits both, and the order of
// the steps below matters.
TEST(MixedPort, PausesWhenAcceptingFailsInsteadOfSpinning) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizers' own checks need file descriptors, which this test uses up";
#endif
    CoreHarness harness;
    // Atomic because the sink may run on one of the core's threads while the test reads the count.
    std::atomic<int> accept_warnings = 0;
    // Only warnings about this port count; others caused by the shortage are left out.
    const std::string prefix = "inbound port " + std::to_string(harness.mixed_port()) + ":";
    // Declared after the counter and the prefix it refers to, so it ends before they are
    // destroyed.
    auto subscription =
        harness.core().log().subscribe(LogLevel::Warning, [&](LogLevel, const std::string& text) {
            if (text.rfind(prefix, 0) == 0)
                ++accept_warnings;
        });

    // The client's descriptor exists before the process runs out of them.
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(client, 0);
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    rlimit exhausted = original;
    // Lowering the soft limit keeps the filling short. If the client's descriptor is 20, the limit
    // is 36 and descriptors stop at 35. Those already open keep working.
    exhausted.rlim_cur = static_cast<rlim_t>(client) + 16;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &exhausted), 0);
    std::vector<int> fillers;
    // dup() takes the lowest free number each time and fails once none is left below the limit,
    // which ends the loop with every slot taken.
    for (int fd = ::dup(client); fd >= 0; fd = ::dup(client))
        fillers.push_back(fd);

    // The kernel completes the connection; the core cannot take it.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(harness.mixed_port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // connect() uses the existing descriptor and needs no new one, so it can succeed during the
    // shortage. The result is kept and asserted after the cleanup.
    const int connected = ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const int warnings_in_a_second = accept_warnings;

    // The descriptors and the limit are put back before the results are judged. A failed ASSERT
    // leaves the test at once and would otherwise starve the tests that follow.
    for (int fd : fillers)
        ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
    ASSERT_EQ(connected, 0);
    // At least one warning proves that accepting really failed; without it the upper bound below
    // would pass for the wrong reason.
    EXPECT_GE(warnings_in_a_second, 1);
    // Retrying at once would log thousands of lines in that second.
    EXPECT_LE(warnings_in_a_second, 30);

    // Once descriptors are free again the waiting client is served.
    const unsigned char greeting[] = {5, 1, 0};
    ASSERT_EQ(::send(client, greeting, sizeof greeting, 0), ssize_t(sizeof greeting));
    // A limit on receiving, so that a core which does not resume fails the test after 30 seconds
    // instead of blocking it.
    timeval limit{30, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    unsigned char reply[2] = {};
    // MSG_WAITALL asks for both bytes even if they arrive separately.
    EXPECT_EQ(::recv(client, reply, sizeof reply, MSG_WAITALL), 2);
    EXPECT_EQ(reply[0], 5);
    EXPECT_EQ(reply[1], 0);
    ::close(client);
}

// One kind of upstream failure must come out in the client's own protocol: a timeout is code 4 for
// SOCKS and 504 for HTTP, a refusal is code 5 and 502. The later rows check that connections which
// worked and then went quiet are closed too.
TEST(MixedPort, UpstreamFaultsAndIdleConnectionsEndWithClearAnswers) {
    Timeouts quick;
    // Two seconds for each phase keep the table short, while the limits used for reading below
    // stay far above them.
    quick.handshake = std::chrono::seconds(2);
    quick.connect = std::chrono::seconds(2);
    quick.idle = std::chrono::seconds(2);
    CoreHarness harness("", quick);
    OriginServer origin;
    // Accepts connections (the kernel completes them) and never says a word.
    asio::io_context io;
    // Port 0 lets the system pick a free one. Nothing calls accept, and the context is not run: a
    // listening socket is enough for the connection to be completed.
    tcp::acceptor silent(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    auto silent_port = std::to_string(silent.local_endpoint().port());
    // `refuses` points at a port that was free a moment ago and has no listener, so connecting
    // fails at once, unlike the two stalling nodes.
    ASSERT_EQ(harness
                  .load_profile("proxies:\n"
                                "  - {name: stalls, type: socks5, server: 127.0.0.1, port: " +
                                silent_port +
                                "}\n"
                                "  - {name: stalls-http, type: http, server: 127.0.0.1, port: " +
                                silent_port +
                                "}\n"
                                "  - {name: refuses, type: socks5, server: 127.0.0.1, port: " +
                                std::to_string(free_port()) +
                                "}\n"
                                "proxy-groups:\n"
                                "  - {name: pick, type: select, proxies: [stalls, stalls-http, "
                                "refuses, DIRECT]}\n"
                                "rules:\n  - MATCH,pick\n")
                  .status,
              204);
    // Opened before the first case so that the warnings caused by the table can be collected after
    // it.
    WebSocketReader warnings(harness.controller_port(), "/logs?level=warning");
    auto origin_authority = "127.0.0.1:" + std::to_string(origin.port());
    auto http_connect =
        "CONNECT " + origin_authority + " HTTP/1.1\r\nHost: " + origin_authority + "\r\n\r\n";
    auto socks_connect = socks_connect_request(origin.port());
    struct Case {
        std::string member;
        std::string name;
        std::string bytes;
        std::string expected_prefix;
    };
    const std::string socks_timed_out("\x05\x00\x05\x04", 4);
    const std::string socks_refused("\x05\x00\x05\x05", 4);
    // In the idle rows the prefix is a success, so the real check is `closed` below: the core has
    // to end the connection after the idle limit, although neither side has asked for it.
    const std::vector<Case> cases = {
        {"stalls", "socks client", socks_connect, socks_timed_out},
        {"stalls", "http client", http_connect, "HTTP/1.1 504"},
        {"stalls-http", "socks client", socks_connect, socks_timed_out},
        {"stalls-http", "http client", http_connect, "HTTP/1.1 504"},
        {"refuses", "socks client", socks_connect, socks_refused},
        {"refuses", "http client", http_connect, "HTTP/1.1 502"},
        // The destination answers nothing: the request ends with a timeout status.
        {"DIRECT", "http request",
         "GET http://" + origin_authority + "/stall HTTP/1.1\r\nHost: " + origin_authority +
             "\r\n\r\n",
         "HTTP/1.1 504"},
        // A kept-alive connection that sends no further request is closed.
        {"DIRECT", "idle keep-alive connection",
         "GET http://" + origin_authority + "/hello HTTP/1.1\r\nHost: " + origin_authority +
             "\r\n\r\n",
         "HTTP/1.1 200 OK"},
        // An established tunnel that stays idle is closed.
        {"DIRECT", "idle tunnel", http_connect, "HTTP/1.1 200 Connection established\r\n\r\n"},
        {"DIRECT", "idle socks tunnel", socks_connect, std::string("\x05\x00\x05\x00", 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member + " " + c.name);
        // One profile serves the whole table; a row just moves the selector to the member it
        // needs.
        ASSERT_EQ(harness.call("PUT", "/proxies/pick", json{{"name", c.member}}.dump()).status,
                  204);
        auto answer = raw_exchange(harness.mixed_port(), c.bytes, std::chrono::seconds(60));
        EXPECT_TRUE(answer.closed);
        EXPECT_EQ(answer.bytes.substr(0, c.expected_prefix.size()), c.expected_prefix);
    }
    // Users see why: the failed attempts are logged as warnings naming the node.
    bool timed_out_line = false;
    bool refused_line = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Lines may arrive late and in any grouping, so this keeps collecting until both have been
    // seen or 30 seconds have passed.
    while (!(timed_out_line && refused_line) && std::chrono::steady_clock::now() < deadline) {
        for (const auto& text : warnings.collect(std::chrono::milliseconds(500))) {
            auto payload = json::parse(text)["payload"].get<std::string>();
            // The quotes are part of the search: with them, a line about 'stalls-http' cannot pass
            // for one about 'stalls'.
            timed_out_line = timed_out_line || (payload.find("'stalls'") != std::string::npos &&
                                                payload.find("timed out") != std::string::npos);
            refused_line = refused_line || (payload.find("'refuses'") != std::string::npos &&
                                            payload.find("refused") != std::string::npos);
        }
    }
    EXPECT_TRUE(timed_out_line);
    EXPECT_TRUE(refused_line);
}

// Builds a profile with one selector over a dead node, a SOCKS node, an HTTP node and DIRECT. The
// sole rule sends all traffic to that selector, so changing its choice is enough to change the
// path. The names with spaces are quoted and also exercise such names in the controller's
// requests.
std::string switching_profile(std::uint16_t dead, std::uint16_t socks, std::uint16_t http) {
    return "mode: rule\nproxies:\n"
           "  - {name: dead, type: socks5, server: 127.0.0.1, port: " +
           std::to_string(dead) +
           "}\n"
           "  - {name: 'socks node', type: socks5, server: 127.0.0.1, port: " +
           std::to_string(socks) +
           "}\n"
           "  - {name: 'http node', type: http, server: 127.0.0.1, port: " +
           std::to_string(http) +
           "}\n"
           "proxy-groups:\n"
           "  - {name: pick, type: select, proxies: [dead, 'socks node', 'http node', DIRECT]}\n"
           "rules:\n  - MATCH,pick\n";
}

TEST(Nodes, SwitchingTheSelectedNodeChangesThePath) {
    // Declared before tinyproxy so that the directory outlives the process that was given it.
    TempDir scratch;
    auto socks_port = free_port();
    auto http_port = free_port();
    auto microsocks = start_microsocks(socks_port);
    auto tinyproxy = start_tinyproxy(http_port, scratch);
    CoreHarness harness;
    OriginServer origin;
    ASSERT_EQ(harness.load_profile(switching_profile(free_port(), socks_port, http_port)).status,
              204);
    struct Case {
        std::string member;
        bool works;
    };
    // `dead` comes up a second time after two working nodes. It must fail again, which shows that
    // switching takes effect for new requests and that no earlier working path is reused.
    const std::vector<Case> cases = {{"dead", false},
                                     {"socks node", true},
                                     {"http node", true},
                                     {"dead", false},
                                     {"DIRECT", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        ASSERT_EQ(harness.call("PUT", "/proxies/pick", json{{"name", c.member}}.dump()).status,
                  204);
        for (const auto& scheme : {"http", "socks5h"}) {
            SCOPED_TRACE(scheme);
            auto result = harness.curl(scheme, origin.url("/hello"));
            // Exit code and output are judged together: curl also exits with 0 when the proxy
            // answers a plain HTTP request with an error page.
            EXPECT_EQ(result.exit_code == 0 && result.output == "hello from origin", c.works)
                << result.output;
        }
    }
}

TEST(Nodes, UpstreamLoginsAreSent) {
    TempDir scratch;
    auto socks_port = free_port();
    // This server demands a login, so the three nodes differ in their credentials alone. That
    // `wrong` and `none` fail shows that `right` works because of the login it sends.
    auto microsocks = start_microsocks(socks_port, "alice", "s3cret");
    CoreHarness harness;
    OriginServer origin;
    auto profile = "proxies:\n"
                   "  - {name: right, type: socks5, server: 127.0.0.1, port: " +
                   std::to_string(socks_port) +
                   ", username: alice, password: s3cret}\n"
                   "  - {name: wrong, type: socks5, server: 127.0.0.1, port: " +
                   std::to_string(socks_port) +
                   ", username: alice, password: nope}\n"
                   "  - {name: none, type: socks5, server: 127.0.0.1, port: " +
                   std::to_string(socks_port) +
                   "}\n"
                   "proxy-groups:\n  - {name: pick, type: select, proxies: [right, wrong, none]}\n"
                   "rules:\n  - MATCH,pick\n";
    ASSERT_EQ(harness.load_profile(profile).status, 204);
    for (auto [member, works] : {std::pair{"right", true}, {"wrong", false}, {"none", false}}) {
        SCOPED_TRACE(member);
        ASSERT_EQ(harness.call("PUT", "/proxies/pick", json{{"name", member}}.dump()).status, 204);
        auto result = harness.curl("http", origin.url("/hello"));
        EXPECT_EQ(result.output == "hello from origin", works) << result.output;
    }
}

// Each row loads a small profile and asks for the same page, either by the name localhost or by
// the numeric address. Rejection is the outcome that proves a match, since the MATCH rule after it
// would let the request through.
TEST(Routing, RulesAndModesDecideThePath) {
    CoreHarness harness;
    OriginServer origin;
    std::filesystem::path mmdb = harness.home().path() / "Country.mmdb";
    // The database has to be in the core's home directory before the GEOIP rows load their
    // profiles, or those country rules would be dropped as unusable. The core is already running
    // at this point.
    ASSERT_EQ(run_program({"perl", VORTAN_TEST_DIR "/make_test_mmdb.pl", mmdb.string()}).exit_code,
              0);
    auto local = "http://localhost:" + std::to_string(origin.port()) + "/hello";
    auto numeric = origin.url("/hello");
    struct Case {
        std::string rules;
        std::string url;
        bool works;
    };
    const std::vector<Case> cases = {
        {"DOMAIN,localhost,REJECT\n  - MATCH,DIRECT", local, false},
        {"DOMAIN,LOCALHOST,REJECT\n  - MATCH,DIRECT", local, false},
        {"DOMAIN-SUFFIX,host,REJECT\n  - MATCH,DIRECT", local, true},
        {"DOMAIN-SUFFIX,localhost,REJECT\n  - MATCH,DIRECT", local, false},
        {"DOMAIN-KEYWORD,calho,REJECT\n  - MATCH,DIRECT", local, false},
        {"IP-CIDR,127.0.0.0/8,REJECT\n  - MATCH,DIRECT", numeric, false},
        {"IP-CIDR,127.0.0.0/8,REJECT\n  - MATCH,DIRECT", local, false},
        {"IP-CIDR,127.0.0.0/8,REJECT,no-resolve\n  - MATCH,DIRECT", local, true},
        {"IP-CIDR,10.0.0.0/8,REJECT\n  - MATCH,DIRECT", numeric, true},
        {"IP-CIDR6,::1/128,REJECT\n  - MATCH,DIRECT", numeric, true},
        {"GEOIP,LAN,REJECT\n  - MATCH,DIRECT", numeric, false},
        {"GEOIP,ZZ,REJECT\n  - MATCH,DIRECT", numeric, false},
        {"GEOIP,CN,REJECT\n  - MATCH,DIRECT", numeric, true},
        {"MATCH,REJECT", numeric, false},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rules + " " + c.url);
        auto profile = "mode: rule\nrules:\n  - " + c.rules + "\n";
        // Each row gets a file name of its own, rules0.yaml, rules1.yaml and so on, so no row
        // depends on an earlier file being overwritten.
        ASSERT_EQ(harness.load_profile(profile, "rules" + std::to_string(index++) + ".yaml").status,
                  204);
        // socks5h hands the name over unresolved. If curl resolved it, the domain rules would have
        // no name to match.
        auto result = harness.curl("socks5h", c.url);
        EXPECT_EQ(result.output == "hello from origin", c.works) << result.output;
    }
    // Modes: Direct ignores the rules, Global follows GLOBAL.
    ASSERT_EQ(harness.load_profile("rules:\n  - MATCH,REJECT\n", "modes.yaml").status, 204);
    ASSERT_EQ(harness.call("PATCH", "/configs", R"({"mode":"Direct"})").status, 204);
    EXPECT_EQ(harness.curl("http", numeric).output, "hello from origin");
    ASSERT_EQ(harness.call("PATCH", "/configs", R"({"mode":"Global"})").status, 204);
    ASSERT_EQ(harness.call("PUT", "/proxies/GLOBAL", R"({"name":"REJECT"})").status, 204);
    // The status is what counts here: 403 marks a deliberate rejection, while an unreachable
    // destination gives 502.
    auto rejected = harness.curl("http", numeric, {"-o", "/dev/null", "-w", "%{http_code}"});
    EXPECT_EQ(rejected.output, "403");
    ASSERT_EQ(harness.call("PUT", "/proxies/GLOBAL", R"({"name":"DIRECT"})").status, 204);
    EXPECT_EQ(harness.curl("http", numeric).output, "hello from origin");
}

// Tests delays through the controller and checks three things: the status for each kind of
// outcome, the history kept for a node, and the effect of the results on the automatic groups.
TEST(Delay, MeasuresThroughTheNodeAndKeepsHistory) {
    auto socks_port = free_port();
    auto microsocks = start_microsocks(socks_port);
    CoreHarness harness;
    OriginServer origin;
    auto dead_port = free_port();
    // `dead` is the first member of both automatic groups, so they start on it and have to move
    // because of test results, not because of the order.
    ASSERT_EQ(
        harness
            .load_profile("proxies:\n"
                          "  - {name: 'ok node', type: socks5, server: 127.0.0.1, port: " +
                          std::to_string(socks_port) +
                          "}\n"
                          "  - {name: dead, type: socks5, server: 127.0.0.1, port: " +
                          std::to_string(dead_port) +
                          "}\n"
                          "proxy-groups:\n"
                          "  - {name: auto, type: url-test, proxies: [dead, 'ok node'], url: '" +
                          origin.url("/generate_204") +
                          "'}\n"
                          "  - {name: fb, type: fallback, proxies: [dead, 'ok node'], url: '" +
                          origin.url("/generate_204") + "'}\n")
            .status,
        204);
    // Names may hold spaces and the URL has slashes and colons of its own, so both are
    // percent-encoded. The timeout is in milliseconds.
    auto delay_of = [&](const std::string& name, const std::string& url, int timeout = 5000) {
        return harness.call("GET", "/proxies/" + percent_encode(name) + "/delay?timeout=" +
                                       std::to_string(timeout) + "&url=" + percent_encode(url));
    };
    auto ok = delay_of("ok node", origin.url("/generate_204"));
    ASSERT_EQ(ok.status, 200) << ok.body;
    // A successful test must be above 0, because 0 is the value that stands for a failure.
    EXPECT_GT(json::parse(ok.body)["delay"].get<int>(), 0);
    auto failed = delay_of("dead", origin.url("/generate_204"));
    EXPECT_EQ(failed.status, 503);
    EXPECT_TRUE(json::parse(failed.body).contains("message"));
    // The node works but the page does not answer within 300 ms. That gives 408, while a node that
    // cannot be reached gives 503.
    auto stalled = delay_of("ok node", origin.url("/stall"), 300);
    EXPECT_EQ(stalled.status, 408);

    auto history =
        json::parse(harness.call("GET", "/proxies/" + percent_encode("ok node")).body)["history"];
    // Failed tests are stored as well. The success comes second to last and the test that timed
    // out follows it as a 0.
    ASSERT_GE(history.size(), 2u);
    EXPECT_GT(history[history.size() - 2]["delay"].get<int>(), 0);
    EXPECT_EQ(history.back()["delay"], 0);
    EXPECT_TRUE(history.back()["time"].is_string());
    auto dead_history = json::parse(harness.call("GET", "/proxies/dead").body)["history"];
    ASSERT_FALSE(dead_history.empty());
    EXPECT_EQ(dead_history.back()["delay"], 0);
    // A URL that would smuggle header lines into the request is refused.
    auto injected = delay_of("ok node", origin.url("/generate_204") + " HTTP/1.1\r\nX-Extra: 1");
    EXPECT_EQ(injected.status, 503);
    EXPECT_NE(json::parse(injected.body)["message"].get<std::string>().find("URL"),
              std::string::npos);

    // Twelve more results on top of the earlier ones fill the history to its cap, and the size
    // must then stay there.
    for (int i = 0; i < 12; ++i)
        delay_of("ok node", origin.url("/generate_204"));
    history =
        json::parse(harness.call("GET", "/proxies/" + percent_encode("ok node")).body)["history"];
    EXPECT_EQ(history.size(), ProxySet::history_size);

    // Both automatic groups leave the dead member once tests have run.
    auto listing = json::parse(harness.call("GET", "/proxies").body)["proxies"];
    EXPECT_EQ(listing["auto"]["now"], "ok node");
    EXPECT_EQ(listing["fb"]["now"], "ok node");
    // A group can be tested by its name too; the request goes through the member it has chosen.
    auto group = delay_of("auto", origin.url("/generate_204"));
    EXPECT_EQ(group.status, 200);
}

// A whole group in one request: every name tested at once, each result in the
// answer and in the tested entry's history, as the single test records it.
TEST(Delay, ManyNamesInOneRequest) {
    auto socks_port = free_port();
    auto microsocks = start_microsocks(socks_port);
    CoreHarness harness;
    OriginServer origin;
    std::string profile =
        "proxies:\n  - {name: 'ok node', type: socks5, server: 127.0.0.1, port: " +
        std::to_string(socks_port) + "}\n";
    std::vector<std::string> dead;
    // Twenty dead nodes, each with its own port, give the request enough names to show that
    // failures among them do not spoil the rest.
    for (int i = 0; i < 20; ++i) {
        dead.push_back("dead " + std::to_string(i));
        profile += "  - {name: '" + dead.back() +
                   "', type: socks5, server: 127.0.0.1, port: " + std::to_string(free_port()) +
                   "}\n";
    }
    profile += "proxy-groups:\n  - {name: pick, type: select, proxies: ['ok node', DIRECT]}\n";
    ASSERT_EQ(harness.load_profile(profile, "many.yaml").status, 204);

    // The list is awkward on purpose: `ok node` appears twice and `nobody` is not in the profile.
    json names = json::array({"ok node", "pick", "nobody", "ok node"});
    for (const auto& name : dead)
        names.push_back(name);
    const std::string query =
        "/delays?timeout=3000&url=" + percent_encode(origin.url("/generate_204"));
    auto answer = harness.call("POST", query, json{{"names", names}}.dump());
    ASSERT_EQ(answer.status, 200) << answer.body;
    auto delays = json::parse(answer.body)["delays"];
    // 24 names went in and 23 come back: ok node, pick, nobody and the 20 dead ones. The repeated
    // name is answered once.
    EXPECT_EQ(delays.size(), 3u + dead.size());
    EXPECT_GT(delays["ok node"].get<int>(), 0);
    EXPECT_GT(delays["pick"].get<int>(), 0);
    // An unknown name gets a 0 like a failed test and does not turn the whole request into an
    // error.
    EXPECT_EQ(delays["nobody"], 0);
    for (const auto& name : dead)
        EXPECT_EQ(delays[name], 0) << name;

    auto listing = json::parse(harness.call("GET", "/proxies").body)["proxies"];
    // The newest history entry has to equal the number in the answer, so both come from the same
    // measurement.
    EXPECT_EQ(listing["ok node"]["history"].back()["delay"], delays["ok node"]);
    EXPECT_EQ(listing["pick"]["history"].back()["delay"], delays["pick"]);
    EXPECT_EQ(listing["dead 7"]["history"].back()["delay"], 0);
    // A single entry, although the name was given twice and `pick` was tested through this node as
    // well: a repeated name is tested once, and a group's result is recorded under the group.
    EXPECT_EQ(listing["ok node"]["history"].size(), 1u);

    struct Refused {
        const char* method;
        std::string target;
        std::string body;
        int status;
    };
    // A wrong method gives 405. A zero timeout, a missing URL, a body that is not JSON, names that
    // are not a list, and a list with a number in it all give 400, even though that last list also
    // holds a valid name.
    const Refused refused[] = {
        {"GET", query, "", 405},
        {"POST", "/delays?timeout=0&url=http://x/", R"({"names":[]})", 400},
        {"POST", "/delays?timeout=100", R"({"names":[]})", 400},
        {"POST", query, "not json", 400},
        {"POST", query, R"({"names":"ok node"})", 400},
        {"POST", query, R"({"names":["ok node", 7]})", 400},
    };
    for (const auto& c : refused)
        EXPECT_EQ(harness.call(c.method, c.target, c.body).status, c.status)
            << c.method << " " << c.target << " " << c.body;
    // An empty list is a valid request and yields an empty object, not an error and not null.
    auto empty = harness.call("POST", query, R"({"names":[]})");
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(json::parse(empty.body)["delays"], json::object());
}

TEST(Streams, TrafficCountsAKnownTransfer) {
    CoreHarness harness;
    OriginServer origin;
    WebSocketReader traffic(harness.controller_port(), "/traffic");
    // Waiting for a first sample makes sure the stream is running before the transfer starts, so
    // that none of its bytes go uncounted.
    auto first = traffic.collect(std::chrono::seconds(20), 1);
    ASSERT_EQ(first.size(), 1u);
    auto sample = json::parse(first[0]);
    EXPECT_TRUE(sample["up"].is_number_integer());
    EXPECT_TRUE(sample["down"].is_number_integer());

    constexpr std::uint64_t size = 3'000'000;
    auto result = harness.curl("socks5", origin.url("/bytes/" + std::to_string(size)),
                               {"-o", "/dev/null", "-w", "%{size_download}"});
    // curl's own count confirms that the transfer was complete before the stream's numbers are
    // compared with it.
    ASSERT_EQ(result.output, std::to_string(size));
    // And a known upload: the origin answers it with an empty body.
    constexpr std::uint64_t upload = 500'000;
    auto upload_file = harness.home().write("upload.bin", std::string(upload, 'u'));
    result = harness.curl(
        "socks5", origin.url("/bytes/0"),
        {"--data-binary", "@" + upload_file.string(), "-o", "/dev/null", "-w", "%{size_upload}"});
    ASSERT_EQ(result.output, std::to_string(upload));
    std::uint64_t down = 0, up = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // A sample covers just the time since the one before, so the samples are added up until both
    // totals are reached or the deadline passes.
    while ((down < size || up < upload) && std::chrono::steady_clock::now() < deadline) {
        for (const auto& message : traffic.collect(std::chrono::seconds(2))) {
            auto rate = json::parse(message);
            down += rate["down"].get<std::uint64_t>();
            up += rate["up"].get<std::uint64_t>();
        }
    }
    // The lower bound shows that nothing was missed. The narrow upper one shows that nothing was
    // counted twice: double counting would give about 6,000,000 here.
    EXPECT_GE(down, size);
    EXPECT_LT(down, size + 4096); // the body plus two response headers
    EXPECT_GE(up, upload);
    EXPECT_LT(up, upload + 4096); // the body plus two request headers
}

// Two readers listen to the same core at different levels. The info stream must show ordinary
// connections but no debug lines, and the warning stream must leave the ordinary connections out.
TEST(Streams, LogsFollowTheRequestedLevel) {
    CoreHarness harness;
    OriginServer origin;
    WebSocketReader info(harness.controller_port(), "/logs?level=info");
    WebSocketReader warnings(harness.controller_port(), "/logs?level=warning");
    std::vector<json> info_lines;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool seen = false;
    // Each turn makes a new connection, so the test does not depend on the reader having caught
    // the line of the first one.
    while (!seen && std::chrono::steady_clock::now() < deadline) {
        harness.curl("socks5", origin.url("/hello"));
        for (const auto& text : info.collect(std::chrono::milliseconds(500))) {
            info_lines.push_back(json::parse(text));
            auto payload = info_lines.back()["payload"].get<std::string>();
            // The line counts only if it names both the destination and DIRECT, the path taken;
            // either alone could come from another message.
            seen = seen || (payload.find("127.0.0.1:" + std::to_string(origin.port())) !=
                                std::string::npos &&
                            payload.find("DIRECT") != std::string::npos);
        }
    }
    EXPECT_TRUE(seen) << "no connection line at info level";
    for (const auto& line : info_lines)
        EXPECT_NE(line["type"], "debug");
    // A failing connection logs a warning, which both streams see.
    harness.curl("socks5", "http://127.0.0.1:1/");
    // Asks for one message and waits up to 20 seconds for it. Ordinary connections were logged
    // before the failure, so an info line arriving here first would mean the level was not
    // respected.
    auto warning_lines = warnings.collect(std::chrono::seconds(20), 1);
    ASSERT_EQ(warning_lines.size(), 1u);
    EXPECT_EQ(json::parse(warning_lines[0])["type"], "warning");
    // Keeps listening a little longer, in case info lines from the earlier connections or from the
    // failed one still slip through.
    for (const auto& text : warnings.collect(std::chrono::milliseconds(300)))
        EXPECT_NE(json::parse(text)["type"], "info");
}

} // namespace
} // namespace vortan::testing
