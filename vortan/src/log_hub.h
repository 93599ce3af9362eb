// Fans the core's log lines out to the /logs streams.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vortan {

enum class LogLevel { Debug, Info, Warning, Error, Silent };

std::string_view log_level_name(LogLevel level);
// Case-insensitive; "warn" is accepted beside "warning".
std::optional<LogLevel> log_level_from_text(std::string_view text);

class LogHub {
public:
    using Sink = std::function<void(LogLevel, const std::string&)>;

    // The core's own level: lines below it are not produced at all.
    void set_level(LogLevel level);
    LogLevel level() const;

    // Sinks are called on the logging thread; they must only hand the line on.
    int subscribe(LogLevel minimum, Sink sink);
    void unsubscribe(int id);

    void log(LogLevel level, const std::string& text);
    void debug(const std::string& text) { log(LogLevel::Debug, text); }
    void info(const std::string& text) { log(LogLevel::Info, text); }
    void warning(const std::string& text) { log(LogLevel::Warning, text); }
    void error(const std::string& text) { log(LogLevel::Error, text); }

private:
    struct Subscriber {
        LogLevel minimum;
        Sink sink;
    };
    mutable std::mutex mutex_;
    LogLevel level_ = LogLevel::Info;
    int next_id_ = 1;
    std::map<int, Subscriber> subscribers_;
};

} // namespace vortan
