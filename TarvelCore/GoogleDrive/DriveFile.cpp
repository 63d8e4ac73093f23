/*
 * Turns the JSON object of one Drive file into a DriveFile, including its RFC 3339 dates. Missing
 * optional fields become empty values, while a missing required field or a wrong JSON kind throws
 * a JSON exception, which DriveTransport::decode reports as invalidResponse. Dates are checked
 * field by field and then converted to a day count by integer arithmetic, without the system's
 * time zone or locale.
 */
#include "GoogleDrive/DriveFile.h"

#include "GoogleDrive/JsonFields.h"


namespace tarvel {

namespace {

// "size" and "version": a JSON string holding a whole number; another JSON kind fails.
std::optional<int64_t> numberText(const nlohmann::json& json, const char* key) {
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) return std::nullopt;
    return json_fields::wholeNumber(it->get<std::string>());
}

// Reads exactly count digits and checks the bounds itself, so callers may pass a position past the
// end. After a false result out may hold a partial value.
bool digitsAt(std::string_view s, size_t pos, size_t count, int& out) {
    if (pos + count > s.size()) return false;
    out = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, so January and February belong to the year before and a leap
    // day comes last. 1970-01-01 becomes year 1969.
    y -= m <= 2;
    // Rounds down for negative years too, which keeps yoe within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // March is month 0 and January month 10. The -3 wraps in unsigned arithmetic and still gives
    // the right sum. For January 1 this is (153 * 10 + 2) / 5 + 1 - 1 = 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 1970-01-01, era 4 and doe 135080 give 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

std::optional<SystemTime> DriveFile::parseDate(std::string_view s) {
    // yyyy-MM-ddTHH:mm:ss[.fraction](Z|±HHmm|±HH:mm)
    int year, month, day, hour, minute, second;
    // The length test must come before the fixed positions are indexed.
    if (!digitsAt(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digitsAt(s, 5, 2, month) || s[7] != '-' ||
        !digitsAt(s, 8, 2, day) || s[10] != 'T' || !digitsAt(s, 11, 2, hour) || s[13] != ':' ||
        !digitsAt(s, 14, 2, minute) || s[16] != ':' || !digitsAt(s, 17, 2, second))
        return std::nullopt;
    static const int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked first because it indexes monthDays below.
    if (month < 1 || month > 12 || day < 1) return std::nullopt;
    if (day > monthDays[month - 1] + (month == 2 && isLeap(year) ? 1 : 0)) return std::nullopt;
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;

    size_t pos = 19;
    int64_t nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        size_t start = pos;
        // The first fraction digit is worth 100,000,000 ns, so ".5" gives 500,000,000. After nine
        // digits scale is 0, and further digits are accepted but add nothing.
        int64_t scale = 100'000'000;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            nanos += (s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }
    if (pos >= s.size()) return std::nullopt;
    int64_t offsetSeconds = 0;
    if (s[pos] == 'Z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        int sign = s[pos] == '-' ? -1 : 1;
        int oh, om;
        if (!digitsAt(s, pos + 1, 2, oh)) return std::nullopt;
        size_t mpos = pos + 3;
        // The colon is optional, so "+0230" and "+02:30" both give 9000 seconds.
        if (mpos < s.size() && s[mpos] == ':') ++mpos;
        if (!digitsAt(s, mpos, 2, om) || oh > 23 || om > 59) return std::nullopt;
        offsetSeconds = sign * (oh * 3600 + om * 60);
        pos = mpos + 2;
    } else {
        return std::nullopt;
    }
    // Text left after the zone makes the whole date invalid.
    if (pos != s.size()) return std::nullopt;

    // Local time minus its offset is UTC: 12:00+02:00 becomes 10:00.
    int64_t seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds;
    auto since = std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos);
    return SystemTime(std::chrono::duration_cast<SystemTime::duration>(since));
}

DriveFile DriveFile::fromJSON(const nlohmann::json& json) {
    DriveFile f;
    f.id = json.at("id").get<std::string>();
    f.name = json.at("name").get<std::string>();
    f.mimeType = json.at("mimeType").get<std::string>();
    f.size = numberText(json, "size");
    f.md5Checksum = json_fields::optional<std::string>(json, "md5Checksum");
    f.version = numberText(json, "version");
    // A date that does not parse leaves the field empty instead of failing the whole file.
    if (auto t = json_fields::optional<std::string>(json, "modifiedTime")) f.modifiedTime = parseDate(*t);
    if (auto t = json_fields::optional<std::string>(json, "createdTime")) f.createdTime = parseDate(*t);
    f.parents = json_fields::optional<std::vector<std::string>>(json, "parents");
    f.appProperties = json_fields::optional<std::map<std::string, std::string>>(json, "appProperties");
    f.trashed = json_fields::optional<bool>(json, "trashed");
    f.isAppAuthorized = json_fields::optional<bool>(json, "isAppAuthorized");
    f.ownedByMe = json_fields::optional<bool>(json, "ownedByMe");
    bool me = false;
    if (auto user = json.find("lastModifyingUser"); user != json.end() && !user->is_null()) {
        // Thrown as a JSON error so that it takes the same path as other wrong kinds. A missing or
        // null user simply means false.
        if (!user->is_object()) throw nlohmann::json::type_error::create(302, "lastModifyingUser must be an object", &*user);
        me = json_fields::optional<bool>(*user, "me").value_or(false);
    }
    f.lastModifiedByMe = me;
    return f;
}

}  // namespace tarvel
