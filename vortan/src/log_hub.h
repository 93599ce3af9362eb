// Fans the core's log lines out to the /logs streams.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vortan {

enum class LogLevel { Debug, Info, Warning, Error, Silent };

std::string_view log_level_name(LogLevel level);
// Case-insensitive; "warn" is accepted beside "warning".
std::optional<LogLevel> log_level_from_text(std::string_view text);

class LogHub;

// A sink's place in the hub, given up when this goes. Streams own theirs, so a
// stream torn down with its io_context leaves no sink (and no executor) behind.
class LogSubscription {
public:
    LogSubscription(LogHub& hub, int id) : hub_(&hub), id_(id) {}
    ~LogSubscription();
    LogSubscription(LogSubscription&& other) noexcept
        : hub_(std::exchange(other.hub_, nullptr)), id_(other.id_) {}
    LogSubscription(const LogSubscription&) = delete;
    LogSubscription& operator=(const LogSubscription&) = delete;
    LogSubscription& operator=(LogSubscription&&) = delete;

private:
    LogHub* hub_;
    int id_;
};

class LogHub {
public:
    using Sink = std::function<void(LogLevel, const std::string&)>;

    // The core's own level: lines below it are not produced at all.
    void set_level(LogLevel level);
    LogLevel level() const;

    // Sinks are called on the logging thread, one line at a time; they must only
    // hand the line on, and never log themselves. Once the subscription is gone
    // its sink is neither running nor called again.
    [[nodiscard]] LogSubscription subscribe(LogLevel minimum, Sink sink);

    void log(LogLevel level, const std::string& text);
    void debug(const std::string& text) { log(LogLevel::Debug, text); }
    void info(const std::string& text) { log(LogLevel::Info, text); }
    void warning(const std::string& text) { log(LogLevel::Warning, text); }
    void error(const std::string& text) { log(LogLevel::Error, text); }

private:
    friend class LogSubscription;
    void unsubscribe(int id);

    struct Subscriber {
        LogLevel minimum;
        Sink sink;
        // Held while the sink runs, so that unsubscribing waits for a running call.
        std::mutex calling;
        bool active = true;
    };
    mutable std::mutex mutex_;
    LogLevel level_ = LogLevel::Info;
    int next_id_ = 1;
    std::map<int, std::shared_ptr<Subscriber>> subscribers_;
};

} // namespace vortan
