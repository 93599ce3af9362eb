/*
 * Keeps the recent attempt times of each key in a queue, oldest first, so expiry only looks at the
 * front; callers ask exhausted() first and then record().
 */
#include "attempt_limits.h"

namespace pelora::service {

void AttemptLimiter::expire(Clock::time_point now) {
    for (auto it = attempts_.begin(); it != attempts_.end();) {
        auto& times = it->second;
        while (!times.empty() && now - times.front() >= limit_.window)
            times.pop_front();
        // Dropping emptied keys keeps the map from growing with every address ever seen; erase
        // returns the next valid iterator.
        it = times.empty() ? attempts_.erase(it) : std::next(it);
    }
}

bool AttemptLimiter::exhausted(const std::string& key) {
    const std::lock_guard lock(mutex_);
    expire(Clock::now());
    const auto found = attempts_.find(key);
    return found != attempts_.end() && found->second.size() >= limit_.attempts;
}

void AttemptLimiter::record(const std::string& key) {
    const std::lock_guard lock(mutex_);
    auto& times = attempts_[key];
    times.push_back(Clock::now());
    // A key that keeps trying holds no more than the limit needs.
    while (times.size() > limit_.attempts)
        times.pop_front();
}

void AttemptLimiter::clear(const std::string& key) {
    const std::lock_guard lock(mutex_);
    attempts_.erase(key);
}

} // namespace pelora::service
