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

// Whole seconds in 64 bits: every date a file system holds, and then some
// (nanoseconds would end in 2262).
using TimePoint = std::chrono::sys_seconds;

// The range the form can write: years 0000 to 9999.
inline constexpr TimePoint kEarliestIsoTime{std::chrono::sys_days{std::chrono::year{0} / 1 / 1}};
inline constexpr TimePoint kLatestIsoTime{std::chrono::sys_days{std::chrono::year{9999} / 12 / 31} +
                                          std::chrono::seconds{86399}};

// Whole seconds, UTC, with a "Z"; empty for a time outside the range above.
std::string isoFormat(TimePoint time);

// The same for a file time as the file system gives it.
std::string isoFormat(const struct timespec& time);

// The point in time `text` names, or nothing when it is not in that form or
// its zone offset takes it outside the range above.
std::optional<TimePoint> isoParse(std::string_view text);

// The same, telling a time in the right form but outside the range above
// apart from text that isn't a time at all.
struct IsoParsed {
    std::optional<TimePoint> time;
    bool outOfRange = false;
};
IsoParsed isoParseChecked(std::string_view text);

}  // namespace tarvel::mcp
