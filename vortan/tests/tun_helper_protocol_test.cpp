// The TUN helper acts with network rights on what the core asks: its reader
// takes only the requests it exists for, with every field checked.
#include "tun/helper_protocol.h"

#include <gtest/gtest.h>

namespace vortan::tun::helper {
namespace {

TEST(TunHelperRequest, ReadsTheRequestsItServesInCanonicalForm) {
    struct Case {
        std::string text;
        Request expected;
    };
    const Case cases[] = {
        {"mark", {RequestKind::Mark, {}}},
        {"open pelora-tun 9000 198.18.0.1/16 route",
         {RequestKind::Open, {"pelora-tun", 9000, "198.18.0.1/16", true}}},
        {"open utun_9.a 1280 10.0.0.1/8 noroute",
         {RequestKind::Open, {"utun_9.a", 1280, "10.0.0.1/8", false}}},
        {"open A 65535 198.19.255.254/28 route",
         {RequestKind::Open, {"A", 65535, "198.19.255.254/28", true}}},
        // Written back as the tools read it best.
        {"open t 1500 198.18.0.1/016 route",
         {RequestKind::Open, {"t", 1500, "198.18.0.1/16", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto request = parse_request(c.text);
        ASSERT_TRUE(request);
        EXPECT_EQ(*request, c.expected);
    }
    DeviceNetwork network{"pelora-tun", 9000, "198.18.0.1/16", false};
    EXPECT_EQ(parse_request(open_request(network))->network, network);
}

TEST(TunHelperRequest, RefusesEverythingElse) {
    const std::string refused[] = {
        "",
        "mark ",
        "Mark",
        "mark\n",
        "close",
        "open",
        "open pelora-tun 9000 198.18.0.1/16",
        "open pelora-tun 9000 198.18.0.1/16 route extra",
        "open  pelora-tun 9000 198.18.0.1/16 route",
        "open pelora-tun 9000 198.18.0.1/16 route ",
        "open pelora-tun 9000 198.18.0.1/16 yes",
        "OPEN pelora-tun 9000 198.18.0.1/16 route",
        // Device names a tool could misread, or the kernel refuse.
        "open -tun 9000 198.18.0.1/16 route",
        "open .tun 9000 198.18.0.1/16 route",
        "open ../../x 9000 198.18.0.1/16 route",
        "open a;reboot 9000 198.18.0.1/16 route",
        "open a$(id) 9000 198.18.0.1/16 route",
        "open sixteen-letters0 9000 198.18.0.1/16 route",
        std::string("open pe\0ra 9000 198.18.0.1/16 route", 35),
        "open tun\t0 9000 198.18.0.1/16 route",
        // MTUs a TUN device or IPv6 cannot take.
        "open t 1279 198.18.0.1/16 route",
        "open t 65536 198.18.0.1/16 route",
        "open t -1500 198.18.0.1/16 route",
        "open t +1500 198.18.0.1/16 route",
        "open t 1500x 198.18.0.1/16 route",
        "open t 4294968796 198.18.0.1/16 route",
        // Not an IPv4 range the fake pool can be.
        "open t 1500 198.18.0.1 route",
        "open t 1500 198.18.0.1/7 route",
        "open t 1500 198.18.0.1/29 route",
        "open t 1500 198.18.0.1/ route",
        "open t 1500 256.18.0.1/16 route",
        "open t 1500 198.18.0.01/16 route",
        "open t 1500 198.18.1/16 route",
        "open t 1500 fdfe::1/16 route",
        "open t 1500 198.18.0.1/16/16 route",
    };
    for (const auto& text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_request(text));
    }
}

} // namespace
} // namespace vortan::tun::helper
