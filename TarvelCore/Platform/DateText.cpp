/*
 * Turns times into fixed-width UTC text and back with the chrono calendar types. Reading checks
 * the shape first, then the calendar and clock ranges, then gathers the fraction, and leaves the
 * final range limit to clamped().
 */
#include "Platform/DateText.h"

#include <cstdio>
#include <type_traits>

namespace tarvel::DateText {

using namespace std::chrono;

namespace {

// May leave a partial value in out when it fails, so out counts only after true.
bool digitsAt(std::string_view s, size_t pos, size_t count, int& out) {
    if (pos + count > s.size()) return false;
    out = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

}  // namespace

std::string format(SystemTime t, char separator) {
    auto ms = floor<milliseconds>(t);
    // Flooring keeps the time of day non-negative before 1970: -1 ms becomes 1969-12-31
    // 23:59:59.999.
    auto day = floor<days>(ms);
    year_month_day ymd(day);
    hh_mm_ss hms(ms - day);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u%c%02d:%02d:%02d.%03d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), separator,
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()), static_cast<int>(hms.subseconds().count()));
    return buf;
}

std::optional<Reading> parse(std::string_view s, std::string_view separators) {
    int y, mo, d, h, mi, sec;
    // The order matters: the size test comes before any direct index, and 19 characters cover
    // everything up to the seconds.
    if (!digitsAt(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digitsAt(s, 5, 2, mo) || s[7] != '-' ||
        !digitsAt(s, 8, 2, d) || separators.find(s[10]) == std::string_view::npos || !digitsAt(s, 11, 2, h) ||
        s[13] != ':' || !digitsAt(s, 14, 2, mi) || s[16] != ':' || !digitsAt(s, 17, 2, sec))
        return std::nullopt;
    year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
    // Refuses days such as 2023-02-29, and also a leap second written as 60.
    if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return std::nullopt;

    size_t pos = 19;
    int64_t nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        const size_t start = ++pos;
        // The first digit is worth 100,000,000 ns, so ".25" gives 200,000,000 + 50,000,000. After
        // nine digits scale is 0 and further ones add nothing.
        int64_t scale = 100'000'000;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            nanos += (s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }
    const sys_seconds whole = sys_days(ymd) + hours(h) + minutes(mi) + seconds(sec);
    return Reading{clamped(whole, nanoseconds(nanos)), pos, whole, nanoseconds(nanos)};
}

SystemTime clamped(sys_seconds whole, nanoseconds fraction) {
    static_assert(std::is_same_v<SystemTime::duration, nanoseconds>);
    int64_t n = 0;
    // The last second of year 9999 is 253,402,300,799 s, about 2.5e20 ns, beyond the int64_t limit
    // of about 9.2e18. The sign of the seconds then picks the end to return.
    if (__builtin_mul_overflow(whole.time_since_epoch().count(), int64_t{1'000'000'000}, &n) ||
        __builtin_add_overflow(n, fraction.count(), &n))
        return whole.time_since_epoch().count() < 0 ? SystemTime::min() : SystemTime::max();
    return SystemTime(nanoseconds(n));
}

}  // namespace tarvel::DateText
