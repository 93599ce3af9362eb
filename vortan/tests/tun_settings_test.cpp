// The `tun` and `dns` settings: their readers and the checks on each member.
#include "settings.h"

#include <gtest/gtest.h>

namespace vortan {
namespace {

// Three pure parsers run over tables of good and bad text, without a YAML document or a device.
// Each refusal carries the offending text as the failure message, since a loop would otherwise not
// say which entry broke.
TEST(TunSettings, DeviceNamesHijackTargetsAndRanges) {
    // "fifteen-letters" is exactly 15 characters, the longest name a Linux interface can have, so
    // it pins the upper bound from inside.
    for (const char* name : {"pelora-tun", "tun0", "a", "utun.7", "under_score", "fifteen-letters"})
        EXPECT_TRUE(is_device_name(name)) << name;
    // The name one character over the limit is here, with path names, a leading dash or dot, a
    // blank, a non-ASCII letter and a trailing newline.
    for (const char* name :
         {"", ".", "..", "-h", ".hidden", "sixteen-letters!", "a b", "a/b", "tün", "x\n"})
        EXPECT_FALSE(is_device_name(name)) << name;

    // An empty `expected` means that the text must be refused.
    struct HijackCase {
        const char* text;
        std::optional<HijackTarget> expected;
    };
    // The host `any` is stored as an empty string. Brackets are stripped from an IPv6 host and are
    // required: in "fd00::1:53" the port could not be told from the address. Ports 0 and 65536 sit
    // just outside the valid range.
    const HijackCase hijacks[] = {
        {"any:53", HijackTarget{"", 53}},
        {"udp://any:53", HijackTarget{"", 53}},
        {"udp://8.8.8.8:53", HijackTarget{"8.8.8.8", 53}},
        {"10.0.0.1:5353", HijackTarget{"10.0.0.1", 5353}},
        {"[fd00::1]:53", HijackTarget{"fd00::1", 53}},
        {"any", std::nullopt},
        {"any:0", std::nullopt},
        {"any:65536", std::nullopt},
        {"any:53x", std::nullopt},
        {"tcp://1.1.1.1:53", std::nullopt},
        {"fd00::1:53", std::nullopt},
        {"example.com:53", std::nullopt},
        {"1.2.3:53", std::nullopt},
    };
    for (const auto& c : hijacks)
        EXPECT_EQ(parse_hijack_target(c.text), c.expected) << c.text;

    auto range = parse_ipv4_range("198.18.0.1/16");
    ASSERT_TRUE(range);
    EXPECT_EQ(range->first, 0xC6120001u);
    EXPECT_EQ(range->prefix, 16);
    for (const char* text : {"198.18.0.1", "198.18.0.1/7", "198.18.0.1/29", "198.18.0/16",
                             "fd00::1/64", "198.18.0.1/", "198.18.0.1/x"})
        EXPECT_FALSE(parse_ipv4_range(text)) << text;
}

TEST(TunSettings, YamlSectionsKeepDefaultsForWhatTheyOmitAndRefuseWrongKinds) {
    std::vector<std::string> problems;
    // Parsing starts from default settings, so a member missing from the YAML must come out with
    // its default.
    auto change = apply_yaml_settings(Settings{}, YAML::Load(R"(
tun: {enable: true, device: utun9, auto-route: false, dns-hijack: ["udp://10.1.1.1:53"]}
dns: {enable: true, enhanced-mode: fake-ip, fake-ip-range: 198.19.0.1/16,
      nameserver: [10.0.0.53, "udp://10.0.0.54:5353"]}
)"),
                                      problems);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(change.tun_request, true);
    const auto& tun = change.settings.tun;
    EXPECT_EQ(tun.device, "utun9");
    EXPECT_FALSE(tun.auto_route);
    // This and the next two checks are on members the YAML leaves out.
    EXPECT_TRUE(tun.auto_detect_interface);
    EXPECT_EQ(tun.stack, "system");
    EXPECT_EQ(tun.mtu, 65535);
    EXPECT_EQ(tun.dns_hijack, std::vector<std::string>{"udp://10.1.1.1:53"});
    const auto& dns = change.settings.dns;
    EXPECT_TRUE(dns.enable);
    EXPECT_EQ(dns.fake_ip_range, "198.19.0.1/16");
    EXPECT_EQ(dns.nameserver, (std::vector<std::string>{"10.0.0.53", "udp://10.0.0.54:5353"}));

    struct Case {
        const char* yaml;
        const char* problem; // a word the problem names
    };
    const Case wrong[] = {
        {"tun: [1, 2]", "tun"},
        {"tun: {device: \"a b\"}", "tun.device"},
        {"tun: {mtu: 70000}", "tun.mtu"},
        {"tun: {dns-hijack: [any]}", "tun.dns-hijack"},
        {"tun: {auto-route: perhaps}", "tun"},
        {"tun: {enable: perhaps}", "tun.enable"},
        {"dns: {fake-ip-range: 198.18.0.1}", "dns.fake-ip-range"},
        {"dns: {enhanced-mode: mapping}", "dns.enhanced-mode"},
        {"dns: {nameserver: 10.0.0.1}", "dns"},
    };
    for (const auto& c : wrong) {
        SCOPED_TRACE(c.yaml);
        std::vector<std::string> found;
        auto kept = apply_yaml_settings(Settings{}, YAML::Load(c.yaml), found);
        // Exactly one problem per document: a bad member must not set off further complaints.
        ASSERT_EQ(found.size(), 1u);
        EXPECT_NE(found[0].find(c.problem), std::string::npos) << found[0];
        // The refused value leaves no trace, and an unreadable `tun.enable` gives no request at
        // all rather than a request for false.
        EXPECT_EQ(kept.settings.tun, TunSettings{});
        EXPECT_EQ(kept.settings.dns, DnsSettings{});
        EXPECT_FALSE(kept.tun_request.has_value());
    }
}

} // namespace
} // namespace vortan
