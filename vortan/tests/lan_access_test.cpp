// A client on the LAN, in a network namespace of its own joined to this one by
// a veth pair, uses the mixed port: it reaches other hosts, never this machine.
#include "core_harness.h"

#include <gtest/gtest.h>
#include <mutex>
#include <unistd.h>

namespace vortan::testing {
namespace {

// Two namespaces: "lan" holds the client, "peer" another host. Removed, with
// their veth pairs, on destruction.
class Testbed {
public:
    Testbed() {
        auto pid = static_cast<int>(getpid());
        auto prefix =
            "10." + std::to_string(100 + pid % 100) + "." + std::to_string(pid / 100 % 250) + ".";
        host_on_lan = prefix + "1";
        client = prefix + "2";
        host_on_peer_link = prefix + "5";
        peer = prefix + "6";
        lan_ = "vtlan" + std::to_string(pid);
        peer_ns = "vtpeer" + std::to_string(pid);
        // A constructor that throws gets no destructor call, so what link() made before the
        // failure is removed here.
        try {
            link(lan_, "vl" + std::to_string(pid), host_on_lan, client);
            link(peer_ns, "vp" + std::to_string(pid), host_on_peer_link, peer);
        } catch (...) {
            remove();
            throw;
        }
    }
    ~Testbed() { remove(); }

    // curl in the client's namespace through `proxy`; the answer's body, then a
    // line with the HTTP status (000 when none came).
    ProcessResult curl(const std::string& proxy, const std::string& url) const {
        // Without -f curl exits with 0 on a 403 too, so the status follows the body on a line of
        // its own for the test to match.
        return run_program({"ip", "netns", "exec", lan_, "curl", "-s", "--max-time", "30",
                            "--noproxy", "", "-x", proxy, "-w", "\n%{http_code}", url});
    }

    std::string host_on_lan, client, host_on_peer_link, peer, peer_ns;

private:
    // Neither namespace gets a default route, so the client can reach only host_on_lan directly;
    // anything else has to go through the proxy.
    void link(const std::string& ns, const std::string& veth, const std::string& host_address,
              const std::string& ns_address) {
        must({"ip", "netns", "add", ns});
        // Recorded as soon as it exists, so that remove() also takes it away when a later command
        // fails.
        namespaces_.push_back(ns);
        must({"ip", "link", "add", veth + "h", "type", "veth", "peer", "name", veth + "n", "netns",
              ns});
        must({"ip", "addr", "add", host_address + "/30", "dev", veth + "h"});
        must({"ip", "link", "set", veth + "h", "up"});
        must({"ip", "-n", ns, "addr", "add", ns_address + "/30", "dev", veth + "n"});
        must({"ip", "-n", ns, "link", "set", veth + "n", "up"});
        must({"ip", "-n", ns, "link", "set", "lo", "up"});
    }
    // A namespace takes its end of each veth pair along, and the pair goes with it.
    void remove() {
        for (const auto& name : namespaces_)
            run_program({"ip", "netns", "del", name});
        namespaces_.clear();
    }
    static void must(const std::vector<std::string>& command) {
        auto result = run_program(command);
        if (result.exit_code != 0) {
            std::string text;
            for (const auto& part : command)
                text += part + " ";
            throw std::runtime_error("failed: " + text);
        }
    }

    std::string lan_;
    std::vector<std::string> namespaces_;
};

TEST(LanAccess, ClientsOnTheLanReachOtherHostsButNeverThisMachine) {
    if (geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    Testbed testbed;
    CoreHarness harness("allow-lan: true\nmode: direct\n");
    std::mutex lines_mutex;
    std::vector<std::string> lines;
    // The mutex and the lines are declared before the subscription and so destroyed after it,
    // because the callback refers to both.
    auto subscription =
        harness.core().log().subscribe(LogLevel::Debug, [&](LogLevel, const std::string& line) {
            std::lock_guard lock(lines_mutex);
            lines.push_back(line);
        });

    OriginServer on_loopback;
    OriginServer on_own_address(asio::ip::make_address(testbed.host_on_peer_link), "");
    OriginServer on_peer(asio::ip::make_address(testbed.peer), testbed.peer_ns);
    auto mixed = ":" + std::to_string(harness.mixed_port());
    auto loopback_port = std::to_string(on_loopback.port());
    // Different ways to name this machine: loopback by address, by name, by another 127/8 address,
    // as the unspecified address and mapped into IPv6, then the controller and both veth
    // addresses. The last URL pairs the LAN address with the port of an origin set up on the other
    // link, so its 403 has to come from the address check and not from a failed connect.
    const std::vector<std::string> refused_urls = {
        on_loopback.url("/hello"),
        "http://localhost:" + loopback_port + "/hello",
        "http://127.0.0.2:" + loopback_port + "/hello",
        "http://0.0.0.0:" + loopback_port + "/hello",
        "http://[::ffff:127.0.0.1]:" + loopback_port + "/hello",
        "http://127.0.0.1:" + std::to_string(harness.controller_port()) + "/configs",
        on_own_address.url("/hello"),
        "http://" + testbed.host_on_lan + ":" + std::to_string(on_own_address.port()) + "/hello",
    };
    // With socks5h the proxy resolves names, so localhost reaches the core unresolved. SOCKS5
    // carries no HTTP status, which is why a refusal shows there as curl failing and over HTTP as
    // a 403.
    for (const std::string scheme : {"http://", "socks5h://"}) {
        auto proxy = scheme + testbed.host_on_lan + mixed;
        for (const auto& url : refused_urls) {
            SCOPED_TRACE(proxy + " to " + url);
            auto answer = testbed.curl(proxy, url);
            EXPECT_EQ(answer.output.find("hello from origin"), std::string::npos);
            if (scheme == "http://") {
                EXPECT_TRUE(answer.output.ends_with("\n403")) << answer.output;
            } else {
                EXPECT_NE(answer.exit_code, 0);
            }
        }
        SCOPED_TRACE(proxy + " to another host");
        auto allowed = testbed.curl(proxy, on_peer.url("/hello"));
        EXPECT_EQ(allowed.output, "hello from origin\n200");
    }
    EXPECT_EQ(on_loopback.requests(), 0);
    EXPECT_EQ(on_own_address.requests(), 0);
    // One request per scheme, which shows that the refusals above do not come from a proxy that
    // passes nothing.
    EXPECT_EQ(on_peer.requests(), 2);
    {
        std::lock_guard lock(lines_mutex);
        auto naming_the_client = std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
            return line.find("not allowed: client " + testbed.client + ":") != std::string::npos;
        });
        // Eight URLs over two schemes make 16 refusals, each logged exactly once with the client's
        // address.
        EXPECT_EQ(naming_the_client, static_cast<long>(2 * refused_urls.size()));
    }

    // Clients on this machine keep reaching it.
    auto local = harness.curl("socks5h", on_loopback.url("/hello"));
    // Fetched only after on_loopback.requests() was compared with 0, since this request would
    // disturb that count.
    EXPECT_EQ(local.output, "hello from origin");
}

} // namespace
} // namespace vortan::testing
