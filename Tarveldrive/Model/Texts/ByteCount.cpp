#include "Tarveldrive/Model/Texts/ByteCount.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

namespace tarvel::app {

namespace {

// `value` with at most `decimals` fraction digits, trailing zeros dropped.
std::string trimmed(double value, int decimals) {
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "%.*f", decimals, value);
    std::string out(text.data());
    if (out.find('.') != std::string::npos) {
        while (out.back() == '0') out.pop_back();
        if (out.back() == '.') out.pop_back();
    }
    return out;
}

}  // namespace

std::string byteCountText(int64_t bytes) {
    if (bytes == 0) return "0 bytes";
    // The magnitude as unsigned, so the smallest int64 has one too.
    uint64_t magnitude = bytes < 0 ? uint64_t(0) - uint64_t(bytes) : uint64_t(bytes);
    std::string sign = bytes < 0 ? "-" : "";
    if (magnitude == 1) return sign + "1 byte";
    if (magnitude < 1000) return sign + std::to_string(magnitude) + " bytes";

    struct Unit {
        const char* name;
        int decimals;
    };
    static constexpr std::array<Unit, 6> units{
        {{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}}};
    double value = double(magnitude) / 1000.0;
    size_t unit = 0;
    // Move up when rounding would show 1000 of a unit ("1000 KB" reads as "1 MB").
    while (unit + 1 < units.size()) {
        double scale = std::pow(10.0, units[unit].decimals);
        if (std::round(value * scale) / scale < 1000.0) break;
        value /= 1000.0;
        ++unit;
    }
    return sign + trimmed(value, units[unit].decimals) + " " + units[unit].name;
}

std::string byteRateText(double bytesPerSecond) {
    // Saturates instead of overflowing on a rate past the 64-bit range.
    const double whole = std::trunc(bytesPerSecond);
    const int64_t bytes = !(whole > 0) ? 0
                          : whole >= double(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                                  : int64_t(whole);
    return byteCountText(bytes) + "/s";
}

}  // namespace tarvel::app
