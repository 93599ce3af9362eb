// What every proxy node must do through the core, checked against a local origin.
#pragma once

#include "core_harness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vortan::testing {

// Downloads and uploads through the selected node must arrive byte for byte,
// over SOCKS5 and over the HTTP proxy's forwarding alike.
inline void expect_transfers_intact(CoreHarness& harness, OriginServer& origin) {
    auto download = harness.curl("socks5h", origin.url("/pattern/300000"));
    EXPECT_EQ(download.exit_code, 0);
    EXPECT_TRUE(download.output == byte_pattern(300000)) << download.output.size() << " bytes";
    auto forwarded = harness.curl("http", origin.url("/pattern/20000"));
    EXPECT_TRUE(forwarded.output == byte_pattern(20000)) << forwarded.output.size() << " bytes";
    auto body = harness.home().write("upload.bin", byte_pattern(70000));
    auto upload =
        harness.curl("socks5", origin.url("/echo"), {"--data-binary", "@" + body.string()});
    EXPECT_TRUE(upload.output == "path=/echo body=" + byte_pattern(70000));
}

// The controller's delay test of `node` against `url`.
inline HttpAnswer delay_test(CoreHarness& harness, const std::string& node,
                             const std::string& url) {
    return harness.call("GET",
                        "/proxies/" + node + "/delay?timeout=3000&url=" + percent_encode(url));
}

// A delay test through the node: a delay when `works`, an error answer otherwise.
inline void expect_delay(CoreHarness& harness, OriginServer& origin, const std::string& node,
                         bool works) {
    auto answer = delay_test(harness, node, origin.url("/generate_204"));
    if (works) {
        ASSERT_EQ(answer.status, 200) << node << ": " << answer.body;
        EXPECT_GT(nlohmann::json::parse(answer.body)["delay"].get<int>(), 0);
    } else {
        EXPECT_TRUE(answer.status == 408 || answer.status == 503) << node << ": " << answer.body;
        EXPECT_TRUE(nlohmann::json::parse(answer.body).contains("message"));
    }
}

} // namespace vortan::testing
