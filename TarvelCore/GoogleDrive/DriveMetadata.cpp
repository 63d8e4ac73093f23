/*
 * Writes the metadata sent when a file is created or changed, and formats times as UTC text with
 * milliseconds, a form DriveFile::parseDate can read back. Only fields that are set reach the
 * JSON, so an update leaves the others as they are on the server.
 */
#include "GoogleDrive/DriveMetadata.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace tarvel {

nlohmann::json DriveMetadata::toJSON() const {
    nlohmann::json j = nlohmann::json::object();
    if (name) j["name"] = *name;
    if (mimeType) j["mimeType"] = *mimeType;
    if (parents) j["parents"] = *parents;
    if (appProperties) {
        nlohmann::json props = nlohmann::json::object();
        // A property without a value is written as null, which tells Drive to delete that key.
        for (const auto& [key, value] : *appProperties) props[key] = value ? nlohmann::json(*value) : nlohmann::json(nullptr);
        j["appProperties"] = std::move(props);
    }
    if (modifiedTime) j["modifiedTime"] = *modifiedTime;
    if (id) j["id"] = *id;
    return j;
}

std::string DriveMetadata::formatTime(SystemTime time) {
    using namespace std::chrono;
    const int64_t ms = floor<milliseconds>(time.time_since_epoch()).count();
    // Rounds down before 1970 as well, so msOfDay is never negative: -1 ms gives day -1 and
    // 86,399,999 ms, which is 1969-12-31T23:59:59.999Z.
    int64_t days = ms >= 0 ? ms / 86'400'000 : -((-ms + 86'399'999) / 86'400'000);
    int64_t msOfDay = ms - days * 86'400'000;
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    // Removes the leap days to find the year within the era. Day 0 has doe 135080, which gives yoe
    // 369, doy 306, and so January 1, 1970.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char text[96];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(msOfDay / 3'600'000),
                  static_cast<long long>(msOfDay / 60'000 % 60), static_cast<long long>(msOfDay / 1000 % 60),
                  static_cast<long long>(msOfDay % 1000));
    return text;
}

}  // namespace tarvel
