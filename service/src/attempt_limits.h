#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace pelora::service {

// How many attempts one key (a client address or an email) may make within a window.
struct AttemptLimit {
    std::size_t attempts;
    std::chrono::seconds window;
};

// Counts attempts per key in a sliding window, to slow down password guessing
// and mass registration. Thread-safe.
class AttemptLimiter {
public:
    explicit AttemptLimiter(AttemptLimit limit) : limit_(limit) {}

    // Whether `key` has used up its attempts for now.
    bool exhausted(const std::string& key);
    void record(const std::string& key);
    // Forgets the attempts of `key`, as after a successful login.
    void clear(const std::string& key);

private:
    using Clock = std::chrono::steady_clock;
    // Drops attempts older than the window; called with the mutex held.
    void expire(Clock::time_point now);

    AttemptLimit limit_;
    std::mutex mutex_;
    std::map<std::string, std::deque<Clock::time_point>> attempts_;
};

} // namespace pelora::service
