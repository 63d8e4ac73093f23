// The one ISO 8601 form every tool writes and `touch` reads: the internet
// date-time in UTC with whole seconds, as "2026-01-31T12:00:00Z". Reading
// accepts a "Z" or a numeric offset ("+01:00" or "+0100") and refuses
// fractional seconds, a missing zone or a date alone.
// Pure functions: safe from any thread.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace tarvel::mcp {

using TimePoint = std::chrono::system_clock::time_point;

// Whole seconds, UTC, with a "Z"; a fraction is dropped, never written.
std::string isoFormat(TimePoint time);

// The same for a file time as the file system gives it.
std::string isoFormat(const struct timespec& time);

// The point in time `text` names, or nothing when it is not in that form.
std::optional<TimePoint> isoParse(std::string_view text);

}  // namespace tarvel::mcp
