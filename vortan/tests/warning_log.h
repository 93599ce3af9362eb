// The core's log lines at warning level and above, collected for a test.
#pragma once

#include "core.h"

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vortan::testing {

// Log lines at warning level and above, as the core writes them.
class WarningLog {
public:
    explicit WarningLog(Core& core)
        : subscription_(
              core.log().subscribe(LogLevel::Warning, [this](LogLevel, const std::string& text) {
                  std::lock_guard lock(mutex_);
                  lines_.push_back(text);
              })) {}

    // Polls for a line containing every one of `parts`.
    bool shows(const std::vector<std::string>& parts,
               std::chrono::seconds limit = std::chrono::seconds(20)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard lock(mutex_);
                for (const auto& line : lines_) {
                    bool all = true;
                    for (const auto& part : parts)
                        all = all && line.find(part) != std::string::npos;
                    if (all)
                        return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
    LogSubscription subscription_;
};

} // namespace vortan::testing
