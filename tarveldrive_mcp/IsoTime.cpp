/*
 * Converts between whole-second UTC times and one fixed-position text form. Formatting splits a
 * time into its day and the time within that day; parsing checks the digits and separators, then
 * the zone, then the calendar, and applies the offset last. The shorter entry points forward to
 * the full ones, so each direction tests the year range in one place.
 */
#include "tarveldrive_mcp/IsoTime.h"

#include <cstdint>
#include <cstdio>

namespace tarvel::mcp {

namespace {

using namespace std::chrono;

bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

std::string isoFormat(TimePoint time) {
    if (time < kEarliestIsoTime || time > kLatestIsoTime) return "";
    const auto secs = time;
    // floor rounds toward the earlier day, so times before 1970 keep a positive remainder: -1
    // second gives 1969-12-31 and 23:59:59.
    const auto day = floor<days>(secs);
    const year_month_day ymd{day};
    const hh_mm_ss hms{secs - day};
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return buffer;
}

std::string isoFormat(const struct timespec& time) {
    return isoFormat(TimePoint(seconds(static_cast<std::int64_t>(time.tv_sec))));
}

std::optional<TimePoint> isoParse(std::string_view text) { return isoParseChecked(text).time; }

IsoParsed isoParseChecked(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SS then Z, +HH:MM, -HH:MM, +HHMM or -HHMM.
    int y, mo, d, h, mi, s;
    // 20 is the 19 characters up to the seconds plus at least one for the zone; testing it before
    // text[4] keeps the later indexing in bounds.
    if (!digits(text, 0, 4, y) || text.size() < 20 || text[4] != '-' || !digits(text, 5, 2, mo) ||
        text[7] != '-' || !digits(text, 8, 2, d) || text[10] != 'T' || !digits(text, 11, 2, h) ||
        text[13] != ':' || !digits(text, 14, 2, mi) || text[16] != ':' || !digits(text, 17, 2, s)) {
        return {};
    }
    std::string_view zone = text.substr(19);
    int offsetMinutes = 0;
    if (zone != "Z") {
        int oh, om;
        bool colon = zone.size() == 6 && zone[3] == ':';
        if ((zone.size() != 6 || !colon) && zone.size() != 5) return {};
        if (zone[0] != '+' && zone[0] != '-') return {};
        if (!digits(zone, 1, 2, oh) || !digits(zone, colon ? 4 : 3, 2, om)) return {};
        if (oh > 23 || om > 59) return {};
        offsetMinutes = (oh * 60 + om) * (zone[0] == '-' ? -1 : 1);
    }
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return {};
    const auto local = sys_days{ymd} + hours{h} + minutes{mi} + seconds{s};
    // Local time minus offset is UTC: 12:00:00+01:00 has an offset of 60 minutes and becomes
    // 11:00:00Z.
    const TimePoint time = local - minutes{offsetMinutes};
    // The offset alone can cross the limit: 0000-01-01T00:00:00+01:00 lands in the year before
    // 0000.
    if (time < kEarliestIsoTime || time > kLatestIsoTime) return {std::nullopt, true};
    return {time, false};
}

}  // namespace tarvel::mcp
