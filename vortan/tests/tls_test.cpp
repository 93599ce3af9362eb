// TLS towards nodes and test addresses against real servers on loopback: nginx
// over TLS as an https origin, v2ray's http inbound over TLS as a TLS http node.
// Certificates are made for each run.
#include "node_checks.h"
#include "warning_log.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vortan::testing {
namespace {

using nlohmann::json;

// Puts the certificate into the inbound's TLS stream settings and passes the whole as JSON text to
// start_v2ray. The caller owns the returned process, so the test holds it in a local until its
// end.
std::unique_ptr<ChildProcess>
start_tls_http_proxy(std::uint16_t port, const Certificate& certificate, const TempDir& dir) {
    json inbound = {{"protocol", "http"},
                    {"settings", json::object()},
                    {"streamSettings", v2ray_tls_stream(certificate)}};
    return start_v2ray(port, inbound.dump(), dir);
}

// An answer without a message field gives an empty string, so a find on it fails the check with
// the body printed. A body that is not JSON still throws.
std::string message_of(const HttpAnswer& answer) {
    return json::parse(answer.body).value("message", "");
}

TEST(TlsHttpNode, CarriesTrafficVerifiesCertificatesAndTestsHttpsAddresses) {
    TempDir dir;
    auto trusted = make_certificate(dir, "trusted");
    auto stranger = make_certificate(dir, "stranger");
    // The core trusts the system's store; for this process that is one certificate.
    ::setenv("SSL_CERT_FILE", trusted.cert.c_str(), 1);

    auto web_port = free_port();
    auto web = start_nginx(web_port, dir, &trusted);
    dir.write("www/pattern", byte_pattern(300000));
    // The second nginx and the second proxy differ from the first pair in their certificate, which
    // the store set above does not hold.
    auto stranger_web_port = free_port();
    auto stranger_web = start_nginx(stranger_web_port, dir, &stranger);
    auto proxy_port = free_port();
    auto proxy = start_tls_http_proxy(proxy_port, trusted, dir);
    auto stranger_proxy_port = free_port();
    auto stranger_proxy = start_tls_http_proxy(stranger_proxy_port, stranger, dir);

    CoreHarness harness;
    WarningLog warnings(harness.core());
    // `more` lands inside the braces, so it is empty or starts with a comma: ", sni: localhost"
    // ends the entry as "tls: true, sni: localhost}".
    auto node = [](const std::string& name, std::uint16_t port, const std::string& more) {
        return "  - {name: " + name +
               ", type: http, server: 127.0.0.1, port: " + std::to_string(port) + ", tls: true" +
               more + "}\n";
    };
    // Four nodes share two proxies: trusted and named use one port, stranger and skipping the
    // other. Within a pair only the options differ, so a different outcome comes from them.
    ASSERT_EQ(harness
                  .load_profile("proxies:\n" + node("trusted", proxy_port, "") +
                                node("named", proxy_port, ", sni: localhost") +
                                node("stranger", stranger_proxy_port, "") +
                                node("skipping", stranger_proxy_port, ", skip-cert-verify: true") +
                                "proxy-groups:\n"
                                "  - {name: pick, type: select, proxies: [trusted, named, "
                                "stranger, skipping]}\n"
                                "rules:\n  - MATCH,pick\n")
                  .status,
              204);

    auto https = [](std::uint16_t port, const std::string& path) {
        return "https://127.0.0.1:" + std::to_string(port) + path;
    };
    // TLS to the node, and the client's own TLS to nginx inside it.
    auto download =
        harness.curl("socks5h", https(web_port, "/pattern"), {"--cacert", trusted.cert.string()});
    EXPECT_EQ(download.exit_code, 0);
    // Compared inside EXPECT_TRUE so that a mismatch prints the size received and not 300000 bytes
    // of pattern.
    EXPECT_TRUE(download.output == byte_pattern(300000)) << download.output.size() << " bytes";

    // The address is https, so the core makes a TLS connection of its own to nginx, inside the
    // node's where there is one. DIRECT checks that part without a node.
    for (std::string name : {"DIRECT", "trusted", "named", "skipping"}) {
        auto answer = delay_test(harness, name, https(web_port, "/generate_204"));
        ASSERT_EQ(answer.status, 200) << name << ": " << answer.body;
        EXPECT_GT(json::parse(answer.body)["delay"].get<int>(), 0);
    }
    // A refused certificate, of a node or of the test address, says so.
    auto refused_node = delay_test(harness, "stranger", https(web_port, "/generate_204"));
    EXPECT_EQ(refused_node.status, 503);
    EXPECT_NE(message_of(refused_node)
                  .find("http node 'stranger': the server's certificate was "
                        "refused (self-signed certificate)"),
              std::string::npos)
        << refused_node.body;
    // Here the node's certificate is accepted and the address's is not, so the refusal must come
    // from the inner handshake.
    auto refused_address =
        delay_test(harness, "trusted", https(stranger_web_port, "/generate_204"));
    EXPECT_EQ(refused_address.status, 503);
    EXPECT_NE(message_of(refused_address).find("certificate was refused"), std::string::npos)
        << refused_address.body;

    // curl still accepts nginx's certificate, as in the first download, so what fails now is the
    // connection to the node.
    ASSERT_EQ(harness.call("PUT", "/proxies/pick", R"({"name":"stranger"})").status, 204);
    auto blocked =
        harness.curl("socks5h", https(web_port, "/pattern"), {"--cacert", trusted.cert.string()});
    EXPECT_NE(blocked.exit_code, 0);
    EXPECT_TRUE(
        warnings.shows({"http node 'stranger'", "certificate was refused", "skip-cert-verify"}));
    // Same proxy and same certificate as the blocked download; skip-cert-verify alone makes it
    // pass.
    ASSERT_EQ(harness.call("PUT", "/proxies/pick", R"({"name":"skipping"})").status, 204);
    auto skipped =
        harness.curl("socks5h", https(web_port, "/pattern"), {"--cacert", trusted.cert.string()});
    EXPECT_TRUE(skipped.output == byte_pattern(300000)) << skipped.output.size() << " bytes";
}

} // namespace
} // namespace vortan::testing
