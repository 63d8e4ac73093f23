/*
 * Checks isoFormat and isoParse against fixed pairs of times and text, in both directions. Writing
 * takes a TimePoint or a timespec and gives an empty string outside the years 0000 to 9999;
 * reading gives nullopt for text it refuses. Times that can be written are also read back, so the
 * two functions must agree.
 */
#include "tarveldrive_mcp/IsoTime.h"

#include <gtest/gtest.h>

namespace tarvel::mcp {
namespace {

using namespace std::chrono;

TEST(McpIsoTime, WritesWholeSecondsInUtc) {
    const TimePoint t = sys_days{year{2026} / 1 / 31} + hours{12};
    EXPECT_EQ(isoFormat(t), "2026-01-31T12:00:00Z");
    EXPECT_EQ(isoFormat(TimePoint{}), "1970-01-01T00:00:00Z");
    // The half second is dropped, not rounded up.
    EXPECT_EQ(isoFormat(timespec{1769860800, 500000000}), "2026-01-31T12:00:00Z");
}

TEST(McpIsoTime, TimesPastNanosecondRangeKeepTheirDate) {
    struct Case {
        std::int64_t seconds;
        const char* text;  // "" : outside what the form can write
    };
    // Each end of the range is paired with the second just beyond it, which must give "" and not a
    // wrapped date.
    const Case cases[] = {
        {10413792000, "2300-01-01T00:00:00Z"},
        {9223372037, "2262-04-11T23:47:17Z"},  // one past the 64-bit nanosecond limit
        {253402300799, "9999-12-31T23:59:59Z"},
        {253402300800, ""},
        {-62167219200, "0000-01-01T00:00:00Z"},
        {-62167219201, ""},
        {-11676096000, "1600-01-01T00:00:00Z"},
        {INT64_MAX, ""},
        {INT64_MIN, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isoFormat(timespec{static_cast<time_t>(c.seconds), 0}), c.text) << c.seconds;
        if (c.text[0] != '\0') {
            EXPECT_EQ(isoParse(c.text), TimePoint{seconds{c.seconds}}) << c.text;
        }
    }
    // An offset that takes a date past either end is refused, never wrapped.
    EXPECT_EQ(isoParse("9999-12-31T23:59:59-00:01"), std::nullopt);
    // The offset is subtracted, so this is one minute before the year 0000 begins.
    EXPECT_EQ(isoParse("0000-01-01T00:00:00+00:01"), std::nullopt);
}

TEST(McpIsoTime, ReadsInternetDateTimesOnly) {
    const TimePoint noon = sys_days{year{2026} / 1 / 31} + hours{12};
    struct Case {
        const char* text;
        std::optional<TimePoint> expected;
    };
    // 13:00 at +01:00 and 07:30 at -0430 are both 12:00 UTC; the colon in the offset is optional.
    const Case cases[] = {
        {"2026-01-31T12:00:00Z", noon},
        {"2026-01-31T13:00:00+01:00", noon},
        {"2026-01-31T07:30:00-0430", noon},
        {"2026-01-31T12:00:00.5Z", std::nullopt},  // fraction
        {"2026-01-31T12:00:00", std::nullopt},     // no zone
        {"2026-01-31", std::nullopt},
        {"now", std::nullopt},
        {"2026-02-30T12:00:00Z", std::nullopt},
        {"2026-01-31T24:00:00Z", std::nullopt},
        {"2026-01-31 12:00:00Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(isoParse(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace tarvel::mcp
