// UTC date-time texts "yyyy-MM-dd<sep>HH:mm:ss.SSS", shared by the store's DATETIME
// columns and the cloud APIs' RFC 3339 times. Proleptic Gregorian calendar; pure
// functions, safe from any thread.
#pragma once

#include "Platform/Clock.h"

#include <optional>
#include <string>
#include <string_view>

namespace tarvel::DateText {

// "yyyy-MM-dd<separator>HH:mm:ss.SSS", cut to the millisecond (toward the past).
std::string format(SystemTime t, char separator);

struct Reading {
    SystemTime time;  // read as UTC, clamped to what SystemTime holds (1677 ... 2262)
    size_t end = 0;   // where the reading stopped
    // The same time unclamped, for callers that adjust it further (a zone offset):
    // whole seconds, which hold every year 0000 to 9999, and the fraction.
    std::chrono::sys_seconds seconds;
    std::chrono::nanoseconds fraction{0};  // 0 ... 999,999,999
};

// Reads "yyyy-MM-dd<sep>HH:mm:ss" at the start of `text`, `sep` being one of
// `separators`, then an optional "." and one or more fraction digits (digits past
// nanoseconds are read and ignored). None when the date or time is not a real one
// or a "." has no digit after it; what follows the reading is the caller's.
std::optional<Reading> parse(std::string_view text, std::string_view separators);

// `seconds` plus `fraction` as a SystemTime: SystemTime::min() or max() when it lies
// outside their range, never a wrapped time. REQUIRES: 0 <= fraction < 1 s.
SystemTime clamped(std::chrono::sys_seconds seconds, std::chrono::nanoseconds fraction);

}  // namespace tarvel::DateText
