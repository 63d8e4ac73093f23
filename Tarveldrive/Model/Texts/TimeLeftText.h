// The time left of a transfer as every window writes it: "< 1 min", "12 min",
// "1 hr, 5 min". Pure function; any thread.
#pragma once

#include <optional>
#include <string>

namespace tarvel::app {

// Seconds left: "< 1 min" below a minute, whole minutes below an hour, else hours
// and minutes ("2 hr" when the minutes are 0). Empty for none, a negative or an
// unbounded time.
std::string timeLeftText(std::optional<double> seconds);

}  // namespace tarvel::app
