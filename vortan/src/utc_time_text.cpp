/*
 * Splits a clock reading into whole seconds, formatted by gmtime_r and strftime, and leftover
 * milliseconds added by snprintf.
 */
#include "utc_time_text.h"

#include <cstdio>
#include <ctime>

namespace vortan {

std::string utc_time_text(std::chrono::system_clock::time_point when) {
    auto since = when.time_since_epoch();
    // Floor rounds down even before 1970, keeping the leftover within 0 to 999: -0.25 s becomes -1
    // s and 750 ms.
    auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds).count();
    std::time_t whole = seconds.count();
    std::tm parts{};
    gmtime_r(&whole, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    char out[40];
    std::snprintf(out, sizeof out, "%s.%03dZ", text, static_cast<int>(millis));
    return out;
}

} // namespace vortan
