// A core for the harnesses: a temporary home whose config.yaml rejects every
// connection, so no input can make the fuzzed process reach beyond loopback.
#pragma once

#include "core.h"

#include <filesystem>
#include <future>

namespace vortan::fuzz {

class FuzzCore {
public:
    // `extra_config` is appended to config.yaml (for example a mixed port).
    explicit FuzzCore(const std::string& extra_config = "");
    ~FuzzCore();

    Core& core() { return *core_; }
    const std::filesystem::path& home() const { return home_; }

    // Runs `task` on the core's threads and waits for its result.
    template <typename T> T run(awaitable<T> task) {
        auto future = asio::co_spawn(core_->executor(), std::move(task), asio::use_future);
        return future.get();
    }

private:
    std::filesystem::path home_;
    std::unique_ptr<Core> core_;
};

// A port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_loopback_port();

} // namespace vortan::fuzz
