#include "Store/StoreDate.h"

#include <cmath>
#include <cstdio>

namespace tarvel::StoreDate {

using namespace std::chrono;

std::string format(SystemTime t) {
    auto ms = floor<milliseconds>(t);
    auto day = floor<days>(ms);
    year_month_day ymd(day);
    hh_mm_ss hms(ms - day);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d.%03d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()), static_cast<int>(hms.subseconds().count()));
    return buf;
}

namespace {
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
    if (pos + n > s.size()) return false;
    out = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}
}  // namespace

std::optional<SystemTime> parse(std::string_view s) {
    int y, mo, d, h, mi, sec, ms = 0;
    if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d) || (s[10] != ' ' && s[10] != 'T') || !digits(s, 11, 2, h) || s[13] != ':' ||
        !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec))
        return std::nullopt;
    if (s.size() > 19) {
        if (s[19] != '.' || s.size() < 21) return std::nullopt;
        // Up to milliseconds count; further digits are dropped.
        size_t n = std::min<size_t>(3, s.size() - 20);
        if (!digits(s, 20, n, ms)) return std::nullopt;
        for (size_t i = n; i < 3; ++i) ms *= 10;
        for (size_t i = 23; i < s.size(); ++i)
            if (s[i] < '0' || s[i] > '9') return std::nullopt;
    }
    year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
    if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
    return SystemTime(sys_days(ymd) + hours(h) + minutes(mi) + std::chrono::seconds(sec) + milliseconds(ms));
}

double seconds(SystemTime t) { return duration<double>(t.time_since_epoch()).count(); }

SystemTime fromSeconds(double s) {
    return SystemTime(duration_cast<SystemTime::duration>(duration<double>(s)));
}

}  // namespace tarvel::StoreDate
