// The store's two time forms. The older tables hold DATETIME text
// "yyyy-MM-dd HH:mm:ss.SSS" in UTC (fixed width, so text order is time order; a date
// read back keeps only millisecond precision); the local-first tables hold seconds
// since 1970 as a double. Pure functions; safe from any thread.
#pragma once

#include "Platform/Clock.h"

#include <optional>
#include <string>
#include <string_view>

namespace tarvel::StoreDate {

// Truncates to the millisecond (toward the past).
std::string format(SystemTime t);
// Accepts the stored form with or without the fraction (and a "T" separator);
// none for anything else. Clamped to SystemTime's range (1677 ... 2262).
std::optional<SystemTime> parse(std::string_view text);

double seconds(SystemTime t);
// Clamped to SystemTime's range; NaN gives 1970.
SystemTime fromSeconds(double s);

}  // namespace tarvel::StoreDate
