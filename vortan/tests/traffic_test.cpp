// The /traffic stream against a download whose rate the test knows: a frame
// every second, each near the real rate, all of them adding up to the bytes.
#include "core_harness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

namespace vortan::testing {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::uint64_t> downs(const std::vector<std::string>& frames) {
    std::vector<std::uint64_t> values;
    for (const auto& frame : frames)
        values.push_back(nlohmann::json::parse(frame)["down"].get<std::uint64_t>());
    return values;
}

TEST(Traffic, FramesFollowAPacedDownloadAndAddUpToItsBytes) {
    OriginServer origin;
    CoreHarness harness;
    WebSocketReader traffic(harness.controller_port(), "/traffic");

    // Nothing moves: a frame each second all the same.
    auto quiet = downs(traffic.collect(std::chrono::milliseconds(3500)));
    EXPECT_GE(quiet.size(), 2u);
    EXPECT_EQ(std::count(quiet.begin(), quiet.end(), 0u), static_cast<long>(quiet.size()));

    // Far below what any machine moves through loopback, so the pace is the server's.
    constexpr std::uint64_t rate = 1024 * 1024;
    constexpr std::uint64_t total = 8 * rate;
    std::atomic<bool> done{false};
    ProcessResult download;
    std::thread client([&] {
        download = harness.curl(
            "socks5h", origin.url("/paced/" + std::to_string(total) + "/" + std::to_string(rate)),
            {"--max-time", "120", "-o", "/dev/null", "-w",
             "%{size_download} %{time_starttransfer} %{time_total}"});
        done = true;
    });
    std::vector<std::uint64_t> frames;
    auto quiet_after = Clock::time_point::max();
    auto give_up = Clock::now() + std::chrono::seconds(150);
    while (Clock::now() < std::min(quiet_after, give_up)) {
        auto more = downs(traffic.collect(std::chrono::milliseconds(500)));
        frames.insert(frames.end(), more.begin(), more.end());
        if (done && quiet_after == Clock::time_point::max())
            quiet_after = Clock::now() + std::chrono::milliseconds(2500);
    }
    client.join();

    std::istringstream measured(download.output);
    std::uint64_t received = 0;
    double first_byte = 0, finished = 0;
    measured >> received >> first_byte >> finished;
    ASSERT_EQ(received, total) << download.output;
    const double real_rate = static_cast<double>(total) / (finished - first_byte);

    std::uint64_t sum = 0;
    for (auto value : frames)
        sum += value;
    // The answer's header comes on top of the body.
    EXPECT_NEAR(static_cast<double>(sum), static_cast<double>(total), total * 0.01);

    // Whole seconds of the transfer: every frame but the first and last that moved.
    auto first = std::find_if(frames.begin(), frames.end(), [](auto v) { return v > 0; });
    auto last = std::find_if(frames.rbegin(), frames.rend(), [](auto v) { return v > 0; }).base();
    ASSERT_GE(std::distance(first, last), 4) << "the transfer showed in too few frames";
    for (auto frame = first + 1; frame < last - 1; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame - frames.begin()));
        EXPECT_NEAR(static_cast<double>(*frame), real_rate, real_rate * 0.25);
    }
}

} // namespace
} // namespace vortan::testing
