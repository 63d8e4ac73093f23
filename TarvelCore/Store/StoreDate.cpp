#include "Store/StoreDate.h"

#include "Platform/DateText.h"

#include <cmath>

namespace tarvel::StoreDate {

using namespace std::chrono;

std::string format(SystemTime t) { return DateText::format(t, ' '); }

std::optional<SystemTime> parse(std::string_view text) {
    auto r = DateText::parse(text, " T");
    if (!r || r->end != text.size()) return std::nullopt;
    // Stored dates keep milliseconds only; the earliest time rounds up, as the
    // millisecond below it is out of range.
    constexpr auto earliest = ceil<milliseconds>(SystemTime::min());
    if (r->time < earliest) return earliest;
    return floor<milliseconds>(r->time);
}

double seconds(SystemTime t) { return duration<double>(t.time_since_epoch()).count(); }

SystemTime fromSeconds(double s) {
    // Converting a double outside the 64-bit nanosecond range is undefined: clamp first
    // (a whole second inside each end, which a double still tells apart).
    constexpr double limit = 9'223'372'036.0;
    if (std::isnan(s)) return SystemTime();
    if (s >= limit) return SystemTime::max();
    if (s <= -limit) return SystemTime::min();
    return SystemTime(duration_cast<SystemTime::duration>(duration<double>(s)));
}

}  // namespace tarvel::StoreDate
