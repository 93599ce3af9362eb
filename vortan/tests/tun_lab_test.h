// The namespaces of network_lab.h with their servers and a core home, for TUN
// mode's tests. Needs root. The routing state from before the test is kept to
// compare with what switching off or a killed core leaves.
#pragma once

#include "network_lab.h"

#include <gtest/gtest.h>
#include <iostream>
#include <unistd.h>

namespace vortan::testing {

class TunLabTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "TUN mode's tests make network namespaces, which needs root";
        lab_ = std::make_unique<NetworkLab>();
        servers_ = std::make_unique<ServerSide>(lab_->server());
        home_.write("config.yaml", "mixed-port: 0\nlog-level: debug\n");
        before_ = lab_->routing_state();
    }
    void TearDown() override {
        stop_core();
        servers_.reset();
        lab_.reset();
    }

    // Ends the core, showing its log when the test failed.
    void stop_core() {
        if (core_ && HasFailure())
            std::cerr << "core log:\n" << core_->log();
        core_.reset();
    }

    // Within 10 s the routes and rules are back to those from before the test.
    void expect_routing_restored() {
        EXPECT_TRUE(routing_returns_to(*lab_, before_, std::chrono::seconds(10)))
            << "before:\n"
            << before_ << "after:\n"
            << lab_->routing_state();
    }

    std::unique_ptr<NetworkLab> lab_;
    std::unique_ptr<ServerSide> servers_;
    TempDir home_;
    std::string before_;
    std::unique_ptr<CoreProcess> core_;
};

} // namespace vortan::testing
