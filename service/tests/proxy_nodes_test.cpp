/*
 * Connects to the nodes of the running service over loopback and checks what each protocol
 * answers. SOCKS5 is driven byte by byte and through curl, Shadowsocks through a separate
 * `ss-local` process, and VMess through WebSocket frames built with the wire library. The usual
 * destination is the service itself, whose `/generate_204` page shows that traffic came through;
 * the VMess test brings its own server, because it must see the end of the client's side. Helpers
 * pick nodes by type or state from the pool, so most tests do not depend on its order.
 */
#include "service_fixture.h"
#include "wire/base64.h"
#include "wire/vmess.h"
#include "wire/websocket.h"

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves it to the program to declare this variable; posix_spawnp needs it to hand on the
// environment.
extern char** environ;

namespace pelora::service::test {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// The live SOCKS5 nodes.
std::vector<ProxyNode> liveNodes(const std::vector<ProxyNode>& nodes) {
    // The ss and vmess nodes are left out because the callers speak SOCKS5 to every node returned.
    std::vector<ProxyNode> live;
    for (const auto& node : nodes)
        if (node.alive && node.type == "socks5")
            live.push_back(node);
    return live;
}

// The reference points into `nodes` and is valid only as long as that vector. A test that restarts
// the service must copy the node first.
const ProxyNode& vmessNode(const std::vector<ProxyNode>& nodes) {
    for (const auto& node : nodes)
        if (node.type == "vmess")
            return node;
    throw std::runtime_error("the pool has no vmess node");
}

const ProxyNode& shadowsocksNode(const std::vector<ProxyNode>& nodes) {
    for (const auto& node : nodes)
        if (node.type == "ss")
            return node;
    throw std::runtime_error("the pool has no ss node");
}

// A program in the background, stopped when the object goes.
class BackgroundProgram {
public:
    // Looks the program up in PATH and drops its output, so it does not mix with the test's own.
    // If the spawn fails, `started` returns false and the destructor has nothing to stop.
    explicit BackgroundProgram(const std::vector<std::string>& args) {
        std::vector<char*> argv;
        for (const auto& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    // SIGTERM lets the program close its port. The wait has no deadline and also keeps the child
    // from staying behind as a zombie.
    ~BackgroundProgram() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// Binding to port 0 lets the kernel choose. The acceptor closes on return, which frees the port
// for the program that is told to listen on it.
std::uint16_t freePort() {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    return acceptor.local_endpoint().port();
}

// A spawned program needs a moment before it listens, so this tries to connect every 50 ms for up
// to 30 seconds. Each try uses a new socket, because one whose connect failed is not reused.
bool waitForPort(std::uint16_t port) {
    asio::io_context io;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{30};
    while (std::chrono::steady_clock::now() < deadline) {
        tcp::socket socket(io);
        boost::system::error_code ec;
        socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
        if (!ec)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds{50});
    }
    return false;
}

// curl through a SOCKS5 port; the HTTP status it saw.
std::string fetchStatus(std::uint16_t socksPort, const std::string& url) {
    // With --socks5-hostname the proxy, not curl, resolves the host name. The write-out prints
    // only the status, "000" if no HTTP response came. The url stands in single quotes for the
    // shell and must not contain one itself.
    const std::string command = "curl -s -o /dev/null -w '%{http_code}' --max-time 60 "
                                "--socks5-hostname 127.0.0.1:" +
                                std::to_string(socksPort) + " '" + url + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {};
    std::array<char, 64> output{};
    const std::size_t n = std::fread(output.data(), 1, output.size() - 1, pipe);
    pclose(pipe);
    return std::string(output.data(), n);
}

// Like the other pickers, returns a reference into `nodes` and throws if nothing matches.
const ProxyNode& deadNode(const std::vector<ProxyNode>& nodes) {
    for (const auto& node : nodes)
        if (!node.alive)
            return node;
    throw std::runtime_error("the pool has no dead node");
}

// A hand-driven SOCKS5 client, so each protocol answer can be checked byte by byte.
class SocksClient {
public:
    explicit SocksClient(std::uint16_t port) : socket_(io_) {
        socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    }

    // Sends version, number of methods and the methods: {0x02, 0x00} goes out as 05 02 02 00. The
    // result is the method the node chose, or 0xff if it accepts none. The count is one byte, so
    // at most 255 methods fit.
    std::uint8_t greet(std::vector<std::uint8_t> methods) {
        std::vector<std::uint8_t> hello{0x05, static_cast<std::uint8_t>(methods.size())};
        hello.insert(hello.end(), methods.begin(), methods.end());
        asio::write(socket_, asio::buffer(hello));
        std::array<std::uint8_t, 2> choice{};
        asio::read(socket_, asio::buffer(choice));
        EXPECT_EQ(choice[0], 0x05);
        return choice[1];
    }

    // Sends a request for a domain-name destination and returns the reply code.
    std::uint8_t request(std::uint8_t command, const std::string& host, std::uint16_t port) {
        std::vector<std::uint8_t> req{0x05, command, 0x00, 0x03,
                                      static_cast<std::uint8_t>(host.size())};
        req.insert(req.end(), host.begin(), host.end());
        // The port goes high byte first: 8080 is 0x1f90 and is sent as 1f 90.
        req.push_back(static_cast<std::uint8_t>(port >> 8));
        req.push_back(static_cast<std::uint8_t>(port & 0xff));
        asio::write(socket_, asio::buffer(req));
        // Ten bytes fit a reply with an IPv4 address: four of header, four of address, two of
        // port. A longer address would leave bytes behind that `exchange` would take for data.
        std::array<std::uint8_t, 10> reply{};
        asio::read(socket_, asio::buffer(reply));
        EXPECT_EQ(reply[0], 0x05);
        return reply[1];
    }

    // Sends the text and collects everything until the other side closes, so it suits only
    // requests after which the server ends the connection. A clean end is expected; a reset fails
    // the test.
    std::string exchange(const std::string& text) {
        asio::write(socket_, asio::buffer(text));
        std::string received;
        boost::system::error_code ec;
        std::array<char, 4096> buffer;
        for (;;) {
            const std::size_t n = socket_.read_some(asio::buffer(buffer), ec);
            // The bytes are added before the error is looked at; on an error n is 0 and nothing is
            // appended.
            received.append(buffer.data(), n);
            if (ec)
                break;
        }
        EXPECT_EQ(ec, asio::error::eof);
        return received;
    }

private:
    // Must be declared before the socket, which is constructed from it and has to be destroyed
    // first.
    asio::io_context io_;
    tcp::socket socket_;
};

using ProxyNodesTest = ServiceTest;

TEST_F(ProxyNodesTest, LiveNodesRelayToALocalServer) {
    const auto live = liveNodes(service_->nodes());
    ASSERT_EQ(live.size(), 3u);
    for (const auto& node : live) {
        SCOPED_TRACE(node.name);
        SocksClient socks(node.port);
        // Username/password (0x02) is offered first, but the node must choose no authentication
        // (0x00), since nothing here sends credentials.
        ASSERT_EQ(socks.greet({0x02, 0x00}), 0x00);
        ASSERT_EQ(socks.request(0x01, "127.0.0.1", static_cast<std::uint16_t>(service_->port())),
                  0x00);
        // HTTP/1.0 without keep-alive makes the server close after its answer, which is what ends
        // `exchange`.
        const std::string response =
            socks.exchange("GET /generate_204 HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_EQ(response.rfind("HTTP/1.1 204", 0), 0u) << response;
    }
}

TEST_F(ProxyNodesTest, CurlFetchesThroughEveryLiveNode) {
    for (const auto& node : liveNodes(service_->nodes())) {
        SCOPED_TRACE(node.name);
        EXPECT_EQ(fetchStatus(node.port, service_->baseUrl() + "/generate_204"), "204");
    }
}

// `ss-local` opens its local port whatever the password is, so both cases get as far as curl. With
// the wrong one the node cannot decrypt the traffic, no HTTP response comes back and curl prints
// "000".
TEST_F(ProxyNodesTest, TheShadowsocksNodeServesARealClientWithItsPasswordOnly) {
    const auto& node = shadowsocksNode(service_->nodes());
    EXPECT_EQ(node.cipher, "aes-128-gcm");
    EXPECT_GE(node.password.size(), 16u);
    struct Case {
        std::string password;
        std::string status;
    };
    for (const auto& c : std::vector<Case>{{node.password, "204"}, {"wrong", "000"}}) {
        SCOPED_TRACE(c.password);
        const auto localPort = freePort();
        BackgroundProgram client({"ss-local", "-s", "127.0.0.1", "-p", std::to_string(node.port),
                                  "-b", "127.0.0.1", "-l", std::to_string(localPort), "-k",
                                  c.password, "-m", node.cipher});
        ASSERT_TRUE(client.started());
        // The port must be open before curl runs, or the wrong password would give "000" merely
        // because the client had not started listening.
        ASSERT_TRUE(waitForPort(localPort));
        EXPECT_EQ(fetchStatus(localPort, service_->baseUrl() + "/generate_204"), c.status);
    }
}

// Each failure uses a connection of its own, and the last one shows that the node goes on serving
// afterwards.
TEST_F(ProxyNodesTest, ProtocolErrorsGetTheirReplyCodes) {
    const ProxyNode node = liveNodes(service_->nodes()).front();
    const auto& dead = deadNode(service_->nodes());

    SocksClient authOnly(node.port);
    EXPECT_EQ(authOnly.greet({0x02}), 0xff) << "no acceptable method";

    SocksClient bind(node.port);
    ASSERT_EQ(bind.greet({0x00}), 0x00);
    EXPECT_EQ(bind.request(0x02, "127.0.0.1", 80), 0x07) << "command not supported";

    SocksClient closedTarget(node.port);
    ASSERT_EQ(closedTarget.greet({0x00}), 0x00);
    // Nothing listens on the dead node's port, which makes it a destination sure to refuse.
    EXPECT_EQ(closedTarget.request(0x01, "127.0.0.1", dead.port), 0x05) << "connection refused";

    // The node still serves after the failed sessions.
    SocksClient after(node.port);
    ASSERT_EQ(after.greet({0x00}), 0x00);
    // Here the destination is a real name, so the node has to resolve it.
    EXPECT_EQ(after.request(0x01, "localhost", static_cast<std::uint16_t>(service_->port())), 0x00);
}

TEST_F(ProxyNodesTest, TheDeadNodeRefusesConnections) {
    const auto& dead = deadNode(service_->nodes());
    asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), dead.port), ec);
    EXPECT_EQ(ec, asio::error::connection_refused);
}

// Two delays go to the first two nodes in order; the ss, vmess and dead nodes follow, which makes
// 5. The time a connection takes is not measured, only that the slower node still answers with
// success.
TEST_F(ProxyNodesTest, NodeDelaysComeFromTheOptions) {
    auto options = defaultOptions();
    options.nodeDelays = {std::chrono::milliseconds{5}, std::chrono::milliseconds{300}};
    startService(options);
    const auto& nodes = service_->nodes();
    ASSERT_EQ(nodes.size(), 5u);
    EXPECT_EQ(nodes[0].delay, std::chrono::milliseconds{5});
    EXPECT_EQ(nodes[1].delay, std::chrono::milliseconds{300});
    EXPECT_EQ(nodes[2].type, "ss");
    EXPECT_EQ(nodes[3].type, "vmess");
    EXPECT_FALSE(nodes[4].alive);
    EXPECT_EQ(nodes[4].name, "维护中 05");
    EXPECT_NE(nodes[0].name, nodes[1].name);
    SocksClient slow(nodes[1].port);
    ASSERT_EQ(slow.greet({0x00}), 0x00);
    EXPECT_EQ(slow.request(0x01, "127.0.0.1", static_cast<std::uint16_t>(service_->port())), 0x00);
}

namespace websocket = vortan::wire::websocket;
namespace vmess = vortan::wire::vmess;

// The WebSocket standard asks for the base64 form of exactly 16 bytes, the length of this text. A
// fixed key lets the node's answer be checked against it later.
const std::string kWebSocketKey = vortan::wire::base64("sixteen byte key");

// With `upgrade` false it builds an ordinary GET for the same path, without the WebSocket headers.
std::string upgradeRequest(const std::string& path, bool upgrade = true) {
    if (!upgrade)
        return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    websocket::UpgradeRequest request;
    request.host = "127.0.0.1";
    request.path = path;
    request.key = kWebSocketKey;
    return websocket::encode_upgrade_request(request);
}

// A WebSocket client must mask its frames; four fixed bytes serve as the key and keep the output
// the same on every run.
std::string binaryFrame(std::string_view payload) {
    std::string frame;
    websocket::encode_frame(websocket::Opcode::Binary, payload, {1, 2, 3, 4}, frame);
    return frame;
}

// Writes `bytes` in one write and returns all the node sends until it closes.
std::string sendAndReadToEnd(std::uint16_t port, const std::string& bytes) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    // A node that never closes fails the test instead of hanging it.
    const timeval limit{60, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    asio::write(socket, asio::buffer(bytes));
    std::string received;
    std::array<char, 4096> buffer;
    boost::system::error_code ec;
    while (!ec) {
        const std::size_t n = socket.read_some(asio::buffer(buffer), ec);
        received.append(buffer.data(), n);
    }
    // A reset counts as an end too: a side that closes with unread input may send one instead of a
    // normal end.
    EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
    return received;
}

// Wall-clock time since the epoch, because a VMess request carries such a time; a steady clock has
// no relation to it.
std::int64_t secondsNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Takes one connection and answers what it read only once the client's side
// ended: a destination that needs the half-close passed on.
class AnswerAtEndServer {
public:
    // The acceptor already listens when the constructor returns, so `port` is valid and a client
    // can connect even before the thread reaches its accept.
    AnswerAtEndServer()
        : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
          thread_([this] { serveOne(); }) {}
    ~AnswerAtEndServer() {
        // Releases the accept when nobody came.
        boost::system::error_code ec;
        tcp::socket poke(io_);
        poke.connect(acceptor_.local_endpoint(), ec);
        poke.close(ec);
        // The thread uses the acceptor and must be finished before the members are destroyed.
        thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    // Serves a single connection. The answer goes out only after a clean end of input, so if the
    // node did not pass on the client's half-close, this would keep reading and nothing would come
    // back.
    void serveOne() {
        boost::system::error_code ec;
        tcp::socket peer = acceptor_.accept(ec);
        if (ec)
            return;
        std::string received;
        std::array<char, 4096> buffer;
        while (!ec) {
            const std::size_t n = peer.read_some(asio::buffer(buffer), ec);
            received.append(buffer.data(), n);
        }
        // The error code overload is used because an exception leaving the thread would end the
        // whole test program.
        if (ec == asio::error::eof)
            asio::write(peer, asio::buffer("received:" + received), ec);
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    // Declared last so that the acceptor exists before the thread starts to use it.
    std::thread thread_;
};

TEST_F(ProxyNodesTest, TheVmessNodeMakesItsUuidAndPathAtStart) {
    // A copy, since the restart below replaces the service this node came from.
    const ProxyNode first = vmessNode(service_->nodes());
    EXPECT_TRUE(vmess::parse_uuid(first.uuid)) << first.uuid;
    // The version digit opens the third group: 8 digits, a hyphen, 4 digits and a hyphen put it at
    // index 14.
    EXPECT_EQ(first.uuid[14], '4') << "a random (version 4) UUID: " << first.uuid;
    EXPECT_EQ(first.wsPath.rfind('/', 0), 0u) << first.wsPath;
    // A slash and at least eight more characters, so the path is not one found by chance.
    EXPECT_GE(first.wsPath.size(), 9u) << first.wsPath;
    EXPECT_EQ(first.cipher, "auto");
    startService(defaultOptions());
    const ProxyNode second = vmessNode(service_->nodes());
    EXPECT_NE(first.uuid, second.uuid);
    EXPECT_NE(first.wsPath, second.wsPath);
}

// Everything but an upgrade on the exact path gets a plain 404 and a closed connection; without
// the close, `sendAndReadToEnd` would not return. Even a query string after the right path makes
// it a different one.
TEST_F(ProxyNodesTest, TheVmessNodeUpgradesOnlyItsOwnPath) {
    const auto& node = vmessNode(service_->nodes());
    struct Case {
        std::string name;
        std::string request;
    };
    const std::vector<Case> cases = {
        {"another path", upgradeRequest("/elsewhere")},
        {"the path with a query", upgradeRequest(node.wsPath + "?x=1")},
        {"the root", upgradeRequest("/")},
        {"the path without an upgrade", upgradeRequest(node.wsPath, false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer = sendAndReadToEnd(node.port, c.request);
        EXPECT_EQ(answer.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << answer;
    }
}

// The request, its data and the end of the client's side go out right behind
// the upgrade request, in one write, before any answer: the node keeps them for
// the WebSocket, passes the end on to the destination and its answer and end
// back, for the right user and a fresh time only; otherwise it closes without a
// word after the upgrade.
TEST_F(ProxyNodesTest, TheVmessNodeServesRequestsPipelinedBehindTheUpgrade) {
    const auto& node = vmessNode(service_->nodes());
    struct Case {
        std::string name;
        std::string uuid;
        std::int64_t age; // seconds
        bool answered;
    };
    // The ages pin the time check from both sides: 60 seconds must still be accepted and 600 must
    // not. The other user's UUID is well formed, so it is refused for being unknown and not for
    // its syntax.
    const std::vector<Case> cases = {
        {"its user", node.uuid, 0, true},
        {"its user, a minute late", node.uuid, 60, true},
        {"another user", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", 0, false},
        {"its user, replayed after ten minutes", node.uuid, 600, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own server. In the refused cases nobody connects to it, and its
        // destructor releases the waiting accept.
        AnswerAtEndServer destination;
        const auto request = vmess::make_request(vmess::Security::Aes128Gcm, vmess::Command::Tcp,
                                                 {"127.0.0.1", destination.port()});
        // The key comes from the case's UUID, and the age is subtracted from the present time, so
        // 600 gives a request stamped ten minutes ago.
        const auto sealed = vmess::seal_request(
            vmess::command_key(vmess::parse_uuid(c.uuid).value()), request, secondsNow() - c.age);
        ASSERT_TRUE(sealed);
        std::string chunks;
        vmess::ChunkWriter writer(request.security, request.body_key, request.body_iv);
        writer.write("hello", chunks);
        // Writes the end marker after "hello". Without it the node would not learn that the
        // client's side is over, and the destination would never answer.
        writer.finish(chunks);

        const std::string received = sendAndReadToEnd(
            node.port, upgradeRequest(node.wsPath) + binaryFrame(*sealed) + binaryFrame(chunks));
        // Checks the answer against the key that was sent and reports how many bytes it took; the
        // WebSocket frames start right behind them.
        const auto upgrade = websocket::read_upgrade_answer(received, kWebSocketKey);
        ASSERT_EQ(upgrade.status, websocket::AnswerStatus::Switched) << received;
        websocket::FrameReader frames;
        std::string messages;
        std::vector<std::string> pings;
        ASSERT_TRUE(frames.read(std::string_view(received).substr(upgrade.size), messages, pings));
        // The upgrade itself succeeds for these users too; the refusal shows only in that no
        // message follows it.
        if (!c.answered) {
            EXPECT_TRUE(messages.empty()) << messages.size() << " bytes";
            continue;
        }
        // The reader needs the original request because the keys of the response are derived from
        // it.
        vmess::ResponseReader reader(request);
        std::string plain;
        ASSERT_TRUE(reader.read(messages, plain)) << reader.error();
        EXPECT_TRUE(reader.ended()) << "the destination's end is passed on as the empty chunk";
        // The prefix comes from the destination, so this text shows that the data made the whole
        // way there and back.
        EXPECT_EQ(plain, "received:hello");
    }
}

} // namespace
} // namespace pelora::service::test
