#include "tarveldrive_mcp/IsoTime.h"

#include <gtest/gtest.h>

namespace tarvel::mcp {
namespace {

using namespace std::chrono;

TEST(McpIsoTime, WritesWholeSecondsInUtc) {
    const TimePoint t = sys_days{year{2026} / 1 / 31} + hours{12} + milliseconds{999};
    EXPECT_EQ(isoFormat(t), "2026-01-31T12:00:00Z");
    EXPECT_EQ(isoFormat(TimePoint{}), "1970-01-01T00:00:00Z");
    EXPECT_EQ(isoFormat(timespec{1769860800, 500000000}), "2026-01-31T12:00:00Z");
}

TEST(McpIsoTime, ReadsInternetDateTimesOnly) {
    const TimePoint noon = sys_days{year{2026} / 1 / 31} + hours{12};
    struct Case {
        const char* text;
        std::optional<TimePoint> expected;
    };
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
