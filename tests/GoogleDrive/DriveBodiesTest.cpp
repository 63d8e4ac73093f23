/*
 * Feeds literal values to the conversions between Google Drive's wire forms and the program's own
 * types, with no server or client involved. JSON answers go through fromJSON, request bodies come
 * out of toJSON, and byte ranges and times are checked as exact header or timestamp text. The
 * parsers report failure in two ways: JSON of the wrong shape throws json::exception, while an
 * unusable range header yields an empty optional. Tests with a table of cases put the input in
 * SCOPED_TRACE, so a failure names the case it came from.
 */
#include "GoogleDrive/DriveBodies.h"
#include "CloudRecords/DriveFile.h"
#include "CloudRecords/DriveMetadata.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace tarvel {
namespace {

using nlohmann::json;

TEST(DriveBodiesTest, AboutAnswers) {
    struct Case {
        std::string body;
        DriveAbout expected;
    };
    // Sizes arrive as decimal strings. Text that is not wholly a number does not throw: a limit of
    // "1x" becomes absent and a usage of "9y" becomes 0, while "+5" still reads as 5. A null user
    // or limit counts the same as a missing one.
    const Case cases[] = {
        {R"({"user":{"emailAddress":"a@b.test"},"storageQuota":{"limit":"100","usage":"30"}})", {"a@b.test", 100, 30}},
        {R"({"storageQuota":{"usage":"12"}})", {std::nullopt, std::nullopt, 12}},
        {R"({"user":{},"storageQuota":{"limit":"1x","usage":"9y"}})", {std::nullopt, std::nullopt, 0}},
        {R"({"user":null,"storageQuota":{"limit":null,"usage":"+5","usageInDrive":"1"}})", {std::nullopt, std::nullopt, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(gdrive::AboutAnswer::fromJSON(json::parse(c.body)).toAbout(), c.expected);
    }
    // Wrong shapes throw instead of falling back: no storageQuota at all, usage as the bare number
    // 12, or a string where an object belongs.
    for (const char* bad : {R"({"user":{"emailAddress":"a"}})", R"({"storageQuota":{"usage":12}})",
                            R"({"storageQuota":"full"})", R"({"user":"me","storageQuota":{}})"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(gdrive::AboutAnswer::fromJSON(json::parse(bad)), json::exception);
    }
}

TEST(DriveBodiesTest, GeneratedIdsAndStartToken) {
    EXPECT_EQ(gdrive::Ids::fromJSON(json::parse(R"({"kind":"drive#generatedIds","ids":["a","b"]})")).ids,
              (std::vector<std::string>{"a", "b"}));
    // An empty list is a valid answer, but a missing "ids" key or an element that is not a string
    // throws.
    EXPECT_TRUE(gdrive::Ids::fromJSON(json::parse(R"({"ids":[]})")).ids.empty());
    EXPECT_THROW(gdrive::Ids::fromJSON(json::parse(R"({"space":"drive"})")), json::exception);
    EXPECT_THROW(gdrive::Ids::fromJSON(json::parse(R"({"ids":[1]})")), json::exception);
    EXPECT_EQ(gdrive::StartTokenAnswer::fromJSON(json::parse(R"({"startPageToken":"42"})")).startPageToken, "42");
    EXPECT_THROW(gdrive::StartTokenAnswer::fromJSON(json::parse(R"({"startPageToken":42})")), json::exception);
}

TEST(DriveBodiesTest, RequestBodies) {
    EXPECT_EQ(gdrive::TrashBody{}.toJSON().dump(), R"({"trashed":true})");
    EXPECT_EQ(gdrive::PermissionBody{}.toJSON(), json::parse(R"({"role":"reader","type":"anyone"})"));
}

TEST(DriveBodiesTest, ContentRanges) {
    // The arguments are offset, length and total, while the header names the last byte
    // inclusively: offset 10 with length 15 ends at 10 + 15 - 1 = 24. A length of 0 has no last
    // byte, so the range becomes "*".
    EXPECT_EQ(gdrive::contentRange(0, 10, 25), "bytes 0-9/25");
    EXPECT_EQ(gdrive::contentRange(10, 15, 25), "bytes 10-24/25");
    EXPECT_EQ(gdrive::contentRange(0, 0, 25), "bytes */25");
    EXPECT_EQ(gdrive::contentRange(0, 0, 0), "bytes */0");
}

TEST(DriveBodiesTest, RangeEnds) {
    struct Case {
        std::optional<std::string> header;
        std::optional<int64_t> expected;
    };
    // The result is the count of bytes held, one more than the inclusive last byte, so 0-99 gives
    // 100. The largest int64_t as last byte has no successor, so it yields nothing instead of
    // overflowing.
    const Case cases[] = {
        {"bytes=0-99", 100},
        {"bytes=0-524287", 524288},
        {"bytes=0-", std::nullopt},
        {"none", std::nullopt},
        {"bytes=0-1x", std::nullopt},
        {std::nullopt, std::nullopt},
        {"bytes=0-9223372036854775806", std::numeric_limits<int64_t>::max()},
        {"bytes=0-9223372036854775807", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header.value_or("(none)"));
        EXPECT_EQ(gdrive::rangeEnd(c.header), c.expected);
    }
}

TEST(DriveMetadataTest, FormatsTimesWithMillisecondsInUTC) {
    using namespace std::chrono;
    const SystemTime t = SystemTime(seconds(1'714'558'830));  // 2024-05-01T10:20:30Z
    EXPECT_EQ(DriveMetadata::formatTime(t), "2024-05-01T10:20:30.000Z");
    // Microseconds are cut off, not rounded: 123,999 µs stays .123.
    EXPECT_EQ(DriveMetadata::formatTime(t + microseconds(123'999)), "2024-05-01T10:20:30.123Z");
    EXPECT_EQ(DriveMetadata::formatTime(SystemTime()), "1970-01-01T00:00:00.000Z");
    // One millisecond before the epoch must round down to the previous second and keep 999 ms;
    // dividing toward zero would land on the wrong second.
    EXPECT_EQ(DriveMetadata::formatTime(SystemTime() - milliseconds(1)), "1969-12-31T23:59:59.999Z");
    EXPECT_EQ(DriveMetadata::formatTime(SystemTime(seconds(951'782'400))), "2000-02-29T00:00:00.000Z");
    // What is written reads back as the same instant.
    auto back = DriveFile::parseDate(DriveMetadata::formatTime(t + milliseconds(5)));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, t + milliseconds(5));
}

}  // namespace
}  // namespace tarvel
