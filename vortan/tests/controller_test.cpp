// The controller's REST API against a running core.
#include "core_harness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vortan::testing {
namespace {

using nlohmann::json;

// Sends requests and WebSocket upgrades to the controller of a running core, then checks both the
// answer and the state it leaves. Many tests work through a table against one CoreHarness, so a
// row can see the settings of the rows before it, and a refused row may expect the value an
// earlier one set: there the order matters. Effects are read back from GET /configs or /proxies,
// from the listening port or from the log stream, since a status alone does not prove them. Log
// streams are opened before the request whose lines they should catch.
TEST(Controller, HelloAndSettingsInTheClientsForm) {
    CoreHarness harness;
    auto hello = harness.call("GET", "/");
    EXPECT_EQ(hello.status, 200);
    EXPECT_TRUE(json::parse(hello.body).is_object());

    auto configs = json::parse(harness.call("GET", "/configs").body);
    EXPECT_EQ(configs["mixed-port"], harness.mixed_port());
    EXPECT_EQ(configs["redir-port"], 0);
    EXPECT_EQ(configs["tproxy-port"], 0);
    EXPECT_EQ(configs["allow-lan"], false);
    EXPECT_EQ(configs["mode"], "Rule");
    EXPECT_EQ(configs["log-level"], "debug");
    EXPECT_EQ(configs["ipv6"], false);
    // The whole object is compared, so a missing or an additional key fails as well as a wrong
    // value.
    EXPECT_EQ(configs["tun"], json::parse(R"({"enable": false, "stack": "system",
        "device": "pelora-tun", "auto-route": true, "auto-detect-interface": true,
        "dns-hijack": ["any:53"], "mtu": 65535})"));
    EXPECT_EQ(configs["tun-error"], "");
}

TEST(Controller, PatchChangesOnlyWhatItNamesAndRejectsWrongKinds) {
    CoreHarness harness;
    // Taken from the core before any change, so the refused rows compare against what was really
    // in force.
    const json tun_defaults = json::parse(harness.call("GET", "/configs").body)["tun"];
    // The system stack serves a request for lwip too, and says so.
    json tun_changed = tun_defaults;
    // `stack` is left at its default here, although the row that expects this object asks for
    // lwip.
    tun_changed["device"] = "utun.7";
    tun_changed["auto-route"] = false;
    tun_changed["dns-hijack"] = {"udp://10.0.0.1:53", "[fd00::1]:5353"};
    tun_changed["mtu"] = 1500;
    struct Case {
        std::string body;
        int status;
        std::string key;
        json expected; // value of `key` after the call
    };
    // The rows build on one another: "Global" from the first survives the nulls of the second, and
    // "Direct" survives each refused row after it. The row with a wrong `allow-lan` and a valid
    // `mode` shows that a request is applied whole or not at all. The port 70000 does not fit in
    // 16 bits, and the refused device name has 16 characters, one more than Linux allows for an
    // interface.
    const std::vector<Case> cases = {
        {R"({"mode":"Global"})", 204, "mode", "Global"},
        {R"({"mode":null,"log-level":null,"tun":null,"mixed-port":null})", 204, "mode", "Global"},
        {R"({"log-level":"warning","ipv6":true})", 204, "log-level", "warning"},
        {R"({"mode":"Direct","redir-port":7892})", 204, "redir-port", 7892},
        {R"({"mode":"direct"})", 204, "mode", "Direct"},
        {R"({"mode":"Sideways"})", 400, "mode", "Direct"},
        {R"({"mixed-port":"7890"})", 400, "mixed-port", harness.mixed_port()},
        {R"({"mixed-port":70000})", 400, "mixed-port", harness.mixed_port()},
        {R"({"allow-lan":"yes","mode":"Rule"})", 400, "mode", "Direct"},
        {R"({"tun":true})", 400, "tun", tun_defaults},
        {R"({"tun":{"device":"a b"}})", 400, "tun", tun_defaults},
        {R"({"tun":{"device":"a-name-too-long0"}})", 400, "tun", tun_defaults},
        {R"({"tun":{"mtu":1279}})", 400, "tun", tun_defaults},
        {R"({"tun":{"dns-hijack":["any:0"]}})", 400, "tun", tun_defaults},
        {R"({"tun":{"dns-hijack":"any:53"}})", 400, "tun", tun_defaults},
        {R"({"tun":{"stack":"gvisor"}})", 400, "tun", tun_defaults},
        {R"({"tun":{"auto-route":1}})", 400, "tun", tun_defaults},
        {R"({"tun":{"enable":false,"stack":"lwip","device":"utun.7","auto-route":false,
            "dns-hijack":["udp://10.0.0.1:53","[fd00::1]:5353"],"mtu":1500}})",
         204, "tun", tun_changed},
        {R"({"tun":{"enable":false}})", 204, "tun", tun_changed},
        {R"(not json)", 400, "mode", "Direct"},
        {R"([1,2])", 400, "mode", "Direct"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto answer = harness.call("PATCH", "/configs", c.body);
        EXPECT_EQ(answer.status, c.status);
        if (c.status == 400) {
            EXPECT_TRUE(json::parse(answer.body).contains("message"));
        }
        // Read back after refused rows too, to show that they changed nothing.
        EXPECT_EQ(json::parse(harness.call("GET", "/configs").body)[c.key], c.expected);
    }
    // The third row sets two keys, but the table looks at only one of them. This checks the other,
    // and that no later row undid it.
    EXPECT_EQ(json::parse(harness.call("GET", "/configs").body)["ipv6"], true);
}

TEST(Controller, PatchedMixedPortReopensTheListener) {
    CoreHarness harness;
    OriginServer origin;
    auto old_port = harness.mixed_port();
    auto new_port = free_port();
    auto answer = harness.call("PATCH", "/configs", json{{"mixed-port", new_port}}.dump());
    ASSERT_EQ(answer.status, 204);
    // The setting could change without the listener moving, so the bound port is asked of the core
    // itself and then used for a real transfer.
    EXPECT_EQ(harness.core().bound_port("mixed"), new_port);
    auto through_new =
        run_program({"curl", "-s", "-S", "--max-time", "30", "-x",
                     "http://127.0.0.1:" + std::to_string(new_port), origin.url("/hello")});
    EXPECT_EQ(through_new.output, "hello from origin");
    auto through_old =
        run_program({"curl", "-s", "--max-time", "30", "-x",
                     "http://127.0.0.1:" + std::to_string(old_port), origin.url("/hello")});
    // Without -f curl exits with 0 even on an HTTP error answer, so a nonzero code means that the
    // connection or the transfer itself failed.
    EXPECT_NE(through_old.exit_code, 0);

    // A port held by someone else: 400 and the working port stays.
    asio::io_context io;
    // Constructed with an endpoint, the acceptor binds and listens at once, and it holds the port
    // until the end of the test.
    tcp::acceptor holder(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    auto taken = holder.local_endpoint().port();
    answer = harness.call("PATCH", "/configs", json{{"mixed-port", taken}}.dump());
    EXPECT_EQ(answer.status, 400);
    EXPECT_NE(json::parse(answer.body)["message"].get<std::string>().find(std::to_string(taken)),
              std::string::npos);
    // Neither the stored setting nor the listener may take over the port that could not be opened.
    EXPECT_EQ(json::parse(harness.call("GET", "/configs").body)["mixed-port"], new_port);
    EXPECT_EQ(harness.core().bound_port("mixed"), new_port);
}

// Whether a TCP connection to address:port is accepted.
bool accepts(const std::string& address, std::uint16_t port) {
    // Only the TCP connect is tried. The socket closes on return, so the listener sees a client
    // that sends nothing.
    asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect({asio::ip::make_address(address), port}, ec);
    return !ec;
}

TEST(Controller, AllowLanMovesTheMixedPortOffLoopbackOnly) {
    CoreHarness harness;
    // Read once: each row may move the listener to another address, but the port has to stay the
    // same.
    auto port = harness.mixed_port();
    // Every 127.x address reaches this machine, but only a listener on all
    // interfaces answers on 127.0.0.2.
    struct Case {
        std::string body;
        bool on_other_address;
    };
    // The rows add up. In the fourth, `allow-lan` is still true, so "*" alone opens all interfaces
    // again. In the last, "*" is still set, yet turning `allow-lan` off is enough to go back to
    // loopback.
    const std::vector<Case> cases = {
        {R"({"mode":"Rule"})", false},
        {R"({"allow-lan":true})", true},
        {R"({"allow-lan":true,"bind-address":"127.0.0.1"})", false},
        {R"({"bind-address":"*"})", true},
        {R"({"allow-lan":false})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        ASSERT_EQ(harness.call("PATCH", "/configs", c.body).status, 204);
        EXPECT_EQ(harness.core().bound_port("mixed"), port);
        EXPECT_TRUE(accepts("127.0.0.1", port));
        EXPECT_EQ(accepts("127.0.0.2", port), c.on_other_address);
    }
}

TEST(Controller, ProfileSettingsApplyWithTheProfile) {
    CoreHarness harness;
    ASSERT_EQ(harness
                  .load_profile("mode: global\nlog-level: warning\nipv6: true\n"
                                "rules:\n  - MATCH,DIRECT\n")
                  .status,
              204);
    auto configs = json::parse(harness.call("GET", "/configs").body);
    // The profile's lower-case "global" comes back in the capitalised form the API uses, as a
    // lower-case "direct" does in a PATCH.
    EXPECT_EQ(configs["mode"], "Global");
    EXPECT_EQ(configs["log-level"], "warning");
    EXPECT_EQ(configs["ipv6"], true);
    // Ports the profile does not name stay where they are.
    EXPECT_EQ(configs["mixed-port"], harness.mixed_port());
    EXPECT_EQ(harness.core().bound_port("mixed"), harness.mixed_port());
}

// "lo" exists in every network namespace and cannot be a TUN device, so the
// request fails here even as root, without touching the host's routes.
constexpr const char* unusable_device = R"({"tun":{"device":"lo"}})";

TEST(Controller, TunThatCannotOpenIsReportedOffWithAnErrorLine) {
    CoreHarness harness;
    // Accepted because TUN is off, so naming a device does not open it yet.
    ASSERT_EQ(harness.call("PATCH", "/configs", unusable_device).status, 204);
    WebSocketReader logs(harness.controller_port(), "/logs?level=error");
    auto answer = harness.call("PATCH", "/configs", R"({"tun":{"enable":true}})");
    // The request itself is valid, so it gets 204 even though the device cannot be opened. A
    // client learns of the failure from the settings and the log, not from the status.
    EXPECT_EQ(answer.status, 204);
    EXPECT_EQ(json::parse(harness.call("GET", "/configs").body)["tun"]["enable"], false);
    auto lines = logs.collect(std::chrono::seconds(20), 1);
    ASSERT_EQ(lines.size(), 1u);
    auto line = json::parse(lines[0]);
    EXPECT_EQ(line["type"], "error");
    EXPECT_NE(line["payload"].get<std::string>().find("TUN"), std::string::npos);
}

// The settings say why TUN stayed off, from the request that asked for it
// until one asks for it off again.
TEST(Controller, TunErrorTellsWhyTheLastRequestLeftTunOff) {
    CoreHarness harness;
    ASSERT_EQ(harness.call("PATCH", "/configs", unusable_device).status, 204);
    // Choosing the device is not a request to turn TUN on, so there is no reason to report yet.
    EXPECT_EQ(json::parse(harness.call("GET", "/configs").body)["tun-error"], "");
    struct Step {
        std::string method;
        std::string body; // PATCH body, or the profile for PUT
        bool reason;      // whether "tun-error" holds a reason afterwards
    };
    // The second and fifth steps leave `enable` out, as a null and as an empty object, and must
    // keep the reason already there. Only the third and sixth ask for TUN off and clear it. The
    // fourth shows that a profile asking for TUN sets a reason just as a PATCH does.
    const std::vector<Step> steps = {
        {"PATCH", R"({"tun":{"enable":true}})", true},
        {"PATCH", R"({"mode":"Global","tun":null})", true},
        {"PATCH", R"({"tun":{"enable":false}})", false},
        {"PUT", "mode: rule\ntun:\n  enable: true\nrules:\n  - MATCH,DIRECT\n", true},
        {"PATCH", R"({"tun":{}})", true},
        {"PUT", "mode: rule\ntun:\n  enable: false\nrules:\n  - MATCH,DIRECT\n", false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.method + " " + step.body);
        auto answer = step.method == "PATCH" ? harness.call("PATCH", "/configs", step.body)
                                             : harness.load_profile(step.body);
        EXPECT_EQ(answer.status, 204);
        auto configs = json::parse(harness.call("GET", "/configs").body);
        // Off in every step, either because it was asked for or because opening failed, so
        // `tun-error` alone tells the two apart.
        EXPECT_EQ(configs["tun"]["enable"], false);
        // Stops the test here if the value is of another kind, as get<std::string>() below would
        // throw.
        ASSERT_TRUE(configs["tun-error"].is_string());
        auto reason = configs["tun-error"].get<std::string>();
        if (step.reason) {
            EXPECT_NE(reason.find("TUN device"), std::string::npos);
        } else {
            EXPECT_EQ(reason, "");
        }
    }
}

TEST(Controller, RefusesForeignHostsAndOrigins) {
    CoreHarness harness;
    auto port = std::to_string(harness.controller_port());
    struct Case {
        std::map<std::string, std::string> headers;
        int status;
    };
    const std::vector<Case> cases = {
        {{{"Host", "127.0.0.1:" + port}}, 200},
        {{{"Host", "localhost:" + port}}, 200},
        {{{"Host", "localhost"}}, 200},
        {{{"Host", "[::1]:" + port}}, 200},
        {{{"Host", "attacker.example:" + port}}, 403},
        {{{"Host", "127.0.0.1.attacker.example"}}, 403},
        {{{"Host", "10.1.2.3:" + port}}, 403},
        {{{"Host", "127.0.0.1:" + port}, {"Origin", "http://localhost:3000"}}, 200},
        {{{"Host", "127.0.0.1:" + port}, {"Origin", "http://127.0.0.1"}}, 200},
        {{{"Host", "127.0.0.1:" + port}, {"Origin", "https://attacker.example"}}, 403},
        {{{"Host", "127.0.0.1:" + port}, {"Origin", "null"}}, 403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headers.begin()->second +
                     (c.headers.size() > 1 ? " origin " + c.headers.at("Origin") : ""));
        EXPECT_EQ(harness.call("GET", "/configs", "", c.headers).status, c.status);
    }
    // Upgrades have to pass the same checks as plain requests. The reader's constructor throws
    // when the handshake is refused.
    EXPECT_THROW(WebSocketReader(harness.controller_port(), "/traffic",
                                 {{"Origin", "http://attacker.example"}}),
                 boost::system::system_error);
    EXPECT_THROW(
        WebSocketReader(harness.controller_port(), "/traffic", {{"Host", "attacker.example"}}),
        boost::system::system_error);
}

TEST(Controller, EveryRouteAndStreamNeedsTheSecretWhenThereIsOne) {
    const std::string secret = "e3c1ec9482bb44ed28ec93d295776a5f";
    CoreHarness harness("secret: \"" + secret + "\"\n");
    struct Route {
        std::string method;
        std::string target;
        std::string body;
    };
    // The last two are a method the path does not support and an unknown path. Without the secret
    // they must give 401 too, not 405 or 404, so a refusal does not tell which routes exist.
    const std::vector<Route> routes = {
        {"GET", "/", ""},
        {"GET", "/configs", ""},
        {"PATCH", "/configs", R"({"mode":"Global"})"},
        {"PUT", "/configs?force=false", R"({"path":"/nonexistent.yaml"})"},
        {"GET", "/proxies", ""},
        {"GET", "/proxies/DIRECT", ""},
        {"PUT", "/proxies/GLOBAL", R"({"name":"DIRECT"})"},
        {"GET", "/proxies/DIRECT/delay?timeout=2900&url=http%3A%2F%2F127.0.0.1%3A1%2F", ""},
        {"POST", "/delays?timeout=2900&url=http%3A%2F%2F127.0.0.1%3A1%2F", R"({"names":[]})"},
        {"DELETE", "/configs", ""},
        {"GET", "/no-such-endpoint", ""},
    };
    // Near misses of the right header: no token, another scheme, the secret one character short,
    // one too long, shifted by one at the right length, and without a scheme.
    const std::vector<std::string> wrong_credentials = {
        "",
        "Bearer",
        "Bearer ",
        "Basic " + secret,
        "Bearer " + secret.substr(0, secret.size() - 1),
        "Bearer " + secret + "0",
        "Bearer " + secret.substr(1) + "f",
        secret,
    };
    for (const auto& route : routes) {
        SCOPED_TRACE(route.method + " " + route.target);
        for (const auto& credential : wrong_credentials) {
            SCOPED_TRACE("Authorization: " + credential);
            std::map<std::string, std::string> headers;
            // The empty entry stands for a request with no Authorization header at all, not for
            // one with an empty value.
            if (!credential.empty())
                headers["Authorization"] = credential;
            auto refused = harness.call(route.method, route.target, route.body, headers);
            EXPECT_EQ(refused.status, 401);
            EXPECT_TRUE(json::parse(refused.body).contains("message"));
        }
        auto allowed = harness.call(route.method, route.target, route.body,
                                    {{"Authorization", "Bearer " + secret}});
        // Only 401 is ruled out, because some routes fail for their own reasons even with the
        // secret, such as the profile path that does not exist.
        EXPECT_NE(allowed.status, 401);
    }
    // Nothing refused took effect.
    EXPECT_EQ(
        json::parse(harness.call("GET", "/configs", "", {{"Authorization", "bearer " + secret}})
                        .body)["mode"],
        "Global");

    for (const std::string stream : {"/traffic", "/logs?level=debug"}) {
        SCOPED_TRACE(stream);
        EXPECT_THROW(WebSocketReader(harness.controller_port(), stream),
                     boost::system::system_error);
        EXPECT_THROW(
            WebSocketReader(harness.controller_port(), stream, {{"Authorization", "Bearer wrong"}}),
            boost::system::system_error);
        WebSocketReader reader(harness.controller_port(), stream,
                               {{"Authorization", "Bearer " + secret}});
        // The traffic stream has to send something within the limit, while a log stream may have
        // nothing to report. For the log stream it is enough that the constructor did not throw.
        if (stream == "/traffic") {
            EXPECT_FALSE(reader.collect(std::chrono::seconds(10), 1).empty());
        }
    }
}

// The names hold spaces and characters outside ASCII, so they need encoding in paths and must
// survive YAML and JSON unchanged. The unknown `extra-key` must not cost the node its place. The
// selector's first member is itself a group, which makes that group its initial choice.
const char* two_node_profile = R"(
mode: rule
proxies:
  - {name: "香港 01", type: socks5, server: 127.0.0.1, port: 1}
  - {name: "plain", type: http, server: 127.0.0.1, port: 2, username: u, password: p, extra-key: x}
proxy-groups:
  - {name: "节点 选择", type: select, proxies: ["自动", "香港 01", plain, DIRECT]}
  - {name: "自动", type: url-test, proxies: ["香港 01", plain], url: "http://127.0.0.1:1/", interval: 300}
rules:
  - MATCH,节点 选择
)";

TEST(Controller, ProfileListingAndSelection) {
    CoreHarness harness;
    ASSERT_EQ(harness.load_profile(two_node_profile).status, 204);
    auto listing = json::parse(harness.call("GET", "/proxies").body)["proxies"];
    EXPECT_EQ(listing["GLOBAL"]["type"], "Selector");
    // GLOBAL lists the groups in profile order, then the nodes, then the two built-in ones.
    EXPECT_EQ(listing["GLOBAL"]["all"],
              json({"节点 选择", "自动", "香港 01", "plain", "DIRECT", "REJECT"}));
    EXPECT_EQ(listing["节点 选择"]["type"], "Selector");
    EXPECT_EQ(listing["节点 选择"]["now"], "自动");
    EXPECT_EQ(listing["节点 选择"]["all"], json({"自动", "香港 01", "plain", "DIRECT"}));
    EXPECT_EQ(listing["自动"]["type"], "URLTest");
    EXPECT_EQ(listing["香港 01"]["type"], "Socks5");
    EXPECT_EQ(listing["plain"]["type"], "Http");
    EXPECT_EQ(listing["DIRECT"]["type"], "Direct");
    EXPECT_EQ(listing["REJECT"]["type"], "Reject");
    EXPECT_TRUE(listing["plain"]["history"].is_array());

    // The name holds a space and bytes outside ASCII, which cannot stand as they are in a request
    // target.
    auto group = "/proxies/" + percent_encode("节点 选择");
    struct Case {
        std::string target;
        std::string body;
        int status;
    };
    // Only the first row changes anything. An unknown member, a wrong key and a broken body are
    // refused with 400, as is a choice for the url-test group, which picks its member itself. A
    // group that does not exist gives 404, and a bad percent escape 400.
    const std::vector<Case> cases = {
        {group, R"({"name":"香港 01"})", 204},
        {group, R"({"name":"nowhere"})", 400},
        {group, R"({"nom":"plain"})", 400},
        {group, "{", 400},
        {"/proxies/" + percent_encode("自动"), R"({"name":"plain"})", 400},
        {"/proxies/missing", R"({"name":"plain"})", 404},
        {"/proxies/bad%zzname", R"({"name":"plain"})", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " " + c.body);
        auto answer = harness.call("PUT", c.target, c.body);
        EXPECT_EQ(answer.status, c.status);
        if (c.status != 204) {
            EXPECT_TRUE(json::parse(answer.body).contains("message"));
        }
    }
    // The choice made by the first row must have outlived the refused ones.
    auto entry = json::parse(harness.call("GET", group).body);
    EXPECT_EQ(entry["now"], "香港 01");
    EXPECT_EQ(harness.call("GET", "/proxies/missing").status, 404);
}

TEST(Controller, BadProfilesAreRefusedAndThePreviousOneKeepsRunning) {
    CoreHarness harness;
    // Loaded first so that the refused profiles below have something to leave in place.
    ASSERT_EQ(harness.load_profile(two_node_profile).status, 204);
    struct Case {
        std::string body;
        std::string message_part;
    };
    auto missing = (harness.home().path() / "missing.yaml").string();
    auto not_yaml = harness.home().write("broken.yaml", "proxies: [ {name: x\n").string();
    // Valid YAML in which no entry can be used: a type that is not supported, a node without a
    // port, a group whose only member does not exist and a rule of an unsupported kind.
    auto nothing_usable = harness.home()
                              .write("exotic.yaml", R"(
proxies:
  - {name: a, type: snell, server: 127.0.0.1, port: 1}
  - {name: b, type: socks5, server: 127.0.0.1}
proxy-groups:
  - {name: g, type: select, proxies: [ghost]}
rules:
  - GEOSITE,cn,DIRECT
)")
                              .string();
    // One profile fills three rows because its single message has to name several of the entries
    // left out, and each row looks for a different one. The last two bodies fail before any file
    // is read: one has no `path`, the other is not an object.
    const std::vector<Case> cases = {
        {json{{"path", missing}}.dump(), "does not exist"},
        {json{{"path", not_yaml}}.dump(), "not valid YAML"},
        {json{{"path", nothing_usable}}.dump(), "unsupported type 'snell'"},
        {json{{"path", nothing_usable}}.dump(), "'ghost' exists nowhere"},
        {json{{"path", nothing_usable}}.dump(), "GEOSITE"},
        {R"({"file":"x"})", "path"},
        {"[]", "object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto answer = harness.call("PUT", "/configs?force=true", c.body);
        EXPECT_EQ(answer.status, 400);
        EXPECT_NE(json::parse(answer.body)["message"].get<std::string>().find(c.message_part),
                  std::string::npos)
            << answer.body;
    }
    // The group comes from the profile loaded at the start, so finding it shows that no refused
    // profile replaced the running one.
    auto listing = json::parse(harness.call("GET", "/proxies").body)["proxies"];
    EXPECT_TRUE(listing.contains("节点 选择"));
}

TEST(Controller, PartlyBrokenProfileKeepsWhatIsUsable) {
    CoreHarness harness;
    // Opened before the profile is loaded, since the warnings are written while it is being read
    // in.
    WebSocketReader warnings(harness.controller_port(), "/logs?level=warning");
    auto answer = harness.load_profile(R"(
proxies:
  - {name: good, type: socks5, server: 127.0.0.1, port: 1}
  - {name: good, type: http, server: 127.0.0.1, port: 2}
  - {name: exotic, type: snell, server: 127.0.0.1, port: 3}
proxy-groups:
  - {name: loop-a, type: select, proxies: [loop-b]}
  - {name: loop-b, type: select, proxies: [loop-a]}
  - {name: ok, type: fallback, proxies: [good, DIRECT], url: "http://127.0.0.1:1/"}
  - {name: uses-exotic, type: select, proxies: [exotic]}
rules:
  - DOMAIN-SUFFIX,example.com,ok
  - IP-CIDR,not-a-range,DIRECT
  - MATCH,DIRECT
)");
    EXPECT_EQ(answer.status, 204);
    auto listing = json::parse(harness.call("GET", "/proxies").body)["proxies"];
    // Of two nodes with the same name the first one stays: this would be "Http" had the second
    // replaced it.
    EXPECT_EQ(listing["good"]["type"], "Socks5");
    EXPECT_FALSE(listing.contains("exotic"));
    EXPECT_FALSE(listing.contains("loop-a"));
    EXPECT_FALSE(listing.contains("loop-b"));
    // Leaving out one entry can take others with it: the group's only member has an unsupported
    // type, so the group goes as well.
    EXPECT_FALSE(listing.contains("uses-exotic"));
    EXPECT_EQ(listing["ok"]["type"], "Fallback");
    EXPECT_EQ(listing["GLOBAL"]["all"], json({"ok", "good", "DIRECT", "REJECT"}));

    // Each entry left out is named in a warning, so the user can tell why it is missing.
    std::vector<std::string> expected = {
        "proxy 'good': the name is used twice", "proxy 'exotic': unsupported type 'snell'",
        "group 'loop-a': it contains itself", "group 'uses-exotic': member 'exotic' exists nowhere",
        "rule 'IP-CIDR,not-a-range,DIRECT'"};
    // The warnings may arrive over several rounds and in whatever order, so each one found is
    // struck off the list. The loop ends as soon as the list is empty and waits the full 30 s only
    // when something is missing.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!expected.empty() && std::chrono::steady_clock::now() < deadline) {
        for (const auto& text : warnings.collect(std::chrono::milliseconds(500))) {
            auto line = json::parse(text);
            EXPECT_EQ(line["type"], "warning");
            // One line may strike off several entries, and lines that match none are ignored.
            std::erase_if(expected, [&](const std::string& part) {
                return line["payload"].get<std::string>().find(part) != std::string::npos;
            });
        }
    }
    // What is left was not seen in time, and each missing warning is reported as a failure of its
    // own.
    for (const auto& part : expected)
        ADD_FAILURE() << "no warning names: " << part;
}

TEST(Controller, UnknownEndpointsAndMethods) {
    CoreHarness harness;
    EXPECT_EQ(harness.call("GET", "/nothing").status, 404);
    // The path is known, so the answer is 405 rather than the 404 of an unknown path.
    EXPECT_EQ(harness.call("DELETE", "/configs").status, 405);
    EXPECT_EQ(harness.call("POST", "/proxies").status, 405);
    // A timeout that is not a number and a missing `url` are both 400. With both parameters in
    // order, an unknown node gives 404.
    EXPECT_EQ(harness.call("GET", "/proxies/DIRECT/delay?timeout=abc&url=http://x/").status, 400);
    EXPECT_EQ(harness.call("GET", "/proxies/DIRECT/delay?timeout=100").status, 400);
    EXPECT_EQ(harness.call("GET", "/proxies/nobody/delay?timeout=100&url=http://x/").status, 404);
    // A bad level is refused during the upgrade, so no stream is opened.
    EXPECT_THROW(WebSocketReader(harness.controller_port(), "/logs?level=loud"),
                 boost::system::system_error);
}

} // namespace
// Paths, names and hosts come from outside and need not be UTF-8; JSON text
// cannot hold such bytes, so they are answered and logged as U+FFFD.
TEST(Controller, BytesThatAreNotUtf8AreAnsweredAndLogged) {
    CoreHarness harness;
    // With everything rejected, the odd host name below is answered by the rules, and no server
    // has to exist for it.
    ASSERT_EQ(harness.load_profile("rules:\n  - MATCH,REJECT\n").status, 204);
    // The three bytes of U+FFFD in UTF-8.
    const std::string replacement = "\xef\xbf\xbd";
    struct Case {
        std::string method;
        std::string target;
        unsigned status;
    };
    // The first target is split into two literals because a hex escape takes in every hex digit
    // that follows, and the "c" after \xe7 would be read as one.
    for (const auto& c : std::vector<Case>{{"DELETE",
                                            "/proxies/pi\xe7\xe7"
                                            "ck",
                                            405},
                                           {"GET", "/proxies/\xe7", 404},
                                           {"GET", "/n\xff", 404}}) {
        auto answer = harness.call(c.method, c.target);
        EXPECT_EQ(answer.status, c.status) << c.target;
        auto message = json::parse(answer.body)["message"].get<std::string>();
        EXPECT_NE(message.find(replacement), std::string::npos) << message;
    }

    WebSocketReader logs(harness.controller_port(), "/logs?level=info");
    // Two bad bytes in a row have to give two replacement characters, not one for the pair.
    const std::string host = "\xe7\xe7.example";
    // A SOCKS5 greeting offering no login and a CONNECT request, sent in one go. The request gives
    // the target as a name: a length byte, here 10, then the host, then port 0x0050, which is 80.
    // The explicit lengths 7 and 2 are needed because the literals contain zero bytes, at which a
    // string built from a plain literal would end.
    auto answer =
        raw_exchange(harness.mixed_port(), std::string("\x05\x01\x00\x05\x01\x00\x03", 7) +
                                               static_cast<char>(host.size()) + host +
                                               std::string("\x00\x50", 2));
    // The first two bytes accept the greeting without a login. The next two begin the reply to the
    // request, where code 2 means that the rules do not allow the connection.
    EXPECT_EQ(answer.bytes.substr(0, 4), std::string("\x05\x00\x05\x02", 4));
    auto lines = logs.collect(std::chrono::seconds(20), 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(json::parse(lines[0])["payload"].get<std::string>().find(replacement + replacement),
              std::string::npos)
        << lines[0];
}

} // namespace vortan::testing
