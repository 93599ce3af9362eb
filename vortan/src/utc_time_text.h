// Times as the controller writes them: UTC with milliseconds,
// e.g. "2026-12-17T10:52:21.123Z".
#pragma once

#include <chrono>
#include <string>

namespace vortan {

std::string utc_time_text(std::chrono::system_clock::time_point when);

} // namespace vortan
