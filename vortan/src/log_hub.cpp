/*
 * Passes each log line to the subscribers whose minimum level it reaches, and errors to stderr as
 * well. The hub's mutex covers the level and the subscriber map, and is released before a sink
 * runs. A lock per subscriber then lets log() and unsubscribe() agree on whether that sink may
 * still be called.
 */
#include "log_hub.h"

#include "ascii_case.h"

#include <cstdio>
#include <vector>

namespace vortan {

std::string_view log_level_name(LogLevel level) {
    switch (level) {
    case LogLevel::Debug:
        return "debug";
    case LogLevel::Info:
        return "info";
    case LogLevel::Warning:
        return "warning";
    case LogLevel::Error:
        return "error";
    case LogLevel::Silent:
        return "silent";
    }
    return "info";
}

std::optional<LogLevel> log_level_from_text(std::string_view text) {
    std::string lower = ascii_lower(text);
    // The level's own name is "warning", so the loop below would not find the short form.
    if (lower == "warn")
        return LogLevel::Warning;
    for (auto level :
         {LogLevel::Debug, LogLevel::Info, LogLevel::Warning, LogLevel::Error, LogLevel::Silent}) {
        if (lower == log_level_name(level))
            return level;
    }
    return std::nullopt;
}

void LogHub::set_level(LogLevel level) {
    std::lock_guard lock(mutex_);
    level_ = level;
}

LogLevel LogHub::level() const {
    std::lock_guard lock(mutex_);
    return level_;
}

LogSubscription::~LogSubscription() {
    // A moved-from subscription has no hub and gives nothing up. Otherwise the hub must still
    // exist here.
    if (hub_)
        hub_->unsubscribe(id_);
}

LogSubscription LogHub::subscribe(LogLevel minimum, Sink sink) {
    std::lock_guard lock(mutex_);
    int id = next_id_++;
    auto subscriber = std::make_shared<Subscriber>();
    subscriber->minimum = minimum;
    subscriber->sink = std::move(sink);
    subscribers_.emplace(id, std::move(subscriber));
    return LogSubscription(*this, id);
}

void LogHub::unsubscribe(int id) {
    std::shared_ptr<Subscriber> leaving;
    {
        std::lock_guard lock(mutex_);
        auto found = subscribers_.find(id);
        if (found == subscribers_.end())
            return;
        // The map's lock ends with this block, so waiting for a slow sink holds up no other use of
        // the hub. A sink must not end its own subscription: it would wait for itself.
        leaving = std::move(found->second);
        subscribers_.erase(found);
    }
    // A line may have picked this sink up just before: wait for it.
    std::lock_guard calling(leaving->calling);
    // A log() call that copied this subscriber earlier but has not reached it yet will skip it.
    leaving->active = false;
}

void LogHub::log(LogLevel level, const std::string& text) {
    if (level == LogLevel::Silent)
        return;
    std::vector<std::shared_ptr<Subscriber>> targets;
    {
        std::lock_guard lock(mutex_);
        // Relies on the enum's order. At level Silent every line is below the limit, so errors do
        // not reach stderr either.
        if (level < level_)
            return;
        for (const auto& [id, subscriber] : subscribers_) {
            if (subscriber->minimum != LogLevel::Silent && level >= subscriber->minimum)
                targets.push_back(subscriber);
        }
    }
    // Errors also reach the host program's stderr, where nothing else of ours goes.
    if (level == LogLevel::Error)
        std::fprintf(stderr, "vortan: %s\n", text.c_str());
    // The copied pointers keep each subscriber alive even if it has left the map by now.
    for (const auto& target : targets) {
        std::lock_guard calling(target->calling);
        if (target->active)
            target->sink(level, text);
    }
}

} // namespace vortan
