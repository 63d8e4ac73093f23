#include "Tarveldrive/Model/Texts/TimeLeftText.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace tarvel::app {

std::string timeLeftText(std::optional<double> seconds) {
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0) return "";
    double s = *seconds;
    if (s < 60) return "< 1 min";
    if (s >= double(std::numeric_limits<int64_t>::max())) return "";
    auto minutes = int64_t(s / 60);
    if (s < 3600) return std::to_string(minutes) + " min";
    int64_t hours = minutes / 60;
    int64_t rest = minutes % 60;
    std::string text = std::to_string(hours) + " hr";
    if (rest > 0) text += ", " + std::to_string(rest) + " min";
    return text;
}

}  // namespace tarvel::app
