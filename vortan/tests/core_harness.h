// A core of its own per test: a temporary home with config.yaml, the mixed
// port on a free port and the controller on another.
#pragma once

#include "core.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace vortan::testing {

class CoreHarness {
public:
    explicit CoreHarness(const std::string& extra_config = "", Timeouts timeouts = {});

    Core& core() { return *core_; }
    const TempDir& home() const { return home_; }
    std::uint16_t controller_port() const { return controller_port_; }
    std::uint16_t mixed_port() const { return mixed_port_; }

    HttpAnswer call(const std::string& method, const std::string& target,
                    const std::string& body = "",
                    const std::map<std::string, std::string>& headers = {}) const;
    // Writes the profile into the home directory and loads it through PUT /configs.
    HttpAnswer load_profile(const std::string& yaml, const std::string& name = "profile.yaml");
    // curl through the mixed port; `proxy_scheme` is http, socks5 or socks5h.
    ProcessResult curl(const std::string& proxy_scheme, const std::string& url,
                       const std::vector<std::string>& extra = {}) const;

private:
    TempDir home_;
    std::uint16_t mixed_port_;
    std::unique_ptr<Core> core_;
    std::uint16_t controller_port_ = 0;
};

std::string percent_encode(const std::string& text);

} // namespace vortan::testing
