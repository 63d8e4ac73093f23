/*
 * Checks a small key-value store kept as JSON in a folder of its own choosing: what it writes,
 * what it reads back and what it refuses. Values go in as any JSON and come out through typed
 * reads (boolean, date, count), so the checks on type and range sit on the reading side. A stored
 * value that doesn't fit reads as absent instead of being bent into range, and a file that can't
 * be parsed is left as it is.
 */
#include "Tarveldrive/Model/Runtime/Defaults.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <optional>
#include <vector>

using tarvel::app::Defaults;
using tarvel::app::WallTime;

TEST(DefaultsTest, ValuesLiveInTheirOwnSuiteBesideTheSharedOne) {
    tarvel::testing::TempDir dir;
    Defaults defaults(dir.path());
    EXPECT_FALSE(defaults.boolean("onboarded"));
    EXPECT_TRUE(defaults.boolean("onboarded", true));
    defaults.set("onboarded", true);
    // A second object on the same folder sees the value while the first is still alive, so set has
    // to write the file at once and not wait for a destructor.
    EXPECT_TRUE(Defaults(dir.path()).boolean("onboarded"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "tarveldrive-app.json"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "tarveldrive.json"));
    defaults.remove("onboarded");
    EXPECT_FALSE(defaults.boolean("onboarded"));
}

TEST(DefaultsTest, DatesRoundTripAndGarbageReadsAsNone) {
    tarvel::testing::TempDir dir;
    Defaults defaults(dir.path());
    const WallTime when = WallTime(std::chrono::seconds(1'765'000'000));
    defaults.setDate("lastTrashPurge", when);
    EXPECT_EQ(defaults.date("lastTrashPurge"), when);
    // One value of the wrong type, one number far out of range, and a bool, which must not pass as
    // the number 1.
    for (const nlohmann::json& bad : {nlohmann::json("yesterday"), nlohmann::json(1e300), nlohmann::json(true)}) {
        defaults.set("lastTrashPurge", bad);
        EXPECT_FALSE(defaults.date("lastTrashPurge").has_value()) << bad.dump();
    }
}

TEST(DefaultsTest, StoredDatesAndCountsOutsideTheirRangeReadAsNone) {
    tarvel::testing::TempDir dir;
    Defaults defaults(dir.path());
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Date {
        double seconds;
        bool read;
    };
    // The limit itself is still read on both sides; one second beyond is not. Signed 64-bit
    // nanoseconds reach about 9.22e9 s, so 9.3e9 would overflow. NaN compares false with
    // everything, so a check written as "too small or too large" would let it through.
    for (const Date& c : std::vector<Date>{{0, true},
                                           {1.765e9, true},
                                           {-1e9, true},
                                           {Defaults::kMaxDateSeconds, true},
                                           {-Defaults::kMaxDateSeconds, true},
                                           {Defaults::kMaxDateSeconds + 1, false},
                                           {9.3e9, false},  // past what a nanosecond WallTime holds
                                           {-9.3e9, false},
                                           {5e11, false},
                                           {1e12, false},
                                           {1e300, false},
                                           {inf, false},
                                           {-inf, false},
                                           {nan, false}}) {
        SCOPED_TRACE(c.seconds);
        defaults.set("firstLaunchAt", c.seconds);
        const auto read = defaults.date("firstLaunchAt");
        ASSERT_EQ(read.has_value(), c.read);
        // The cast is defined only for doubles that fit int64_t; it is reached only for values
        // that passed the range check.
        if (read) EXPECT_EQ(*read, WallTime(std::chrono::seconds(static_cast<int64_t>(c.seconds))));
    }
    struct Count {
        nlohmann::json stored;
        std::optional<int64_t> read;
    };
    // Fractions are cut, so 3.7 reads as 3. Negative numbers give none, not 0, and the string "12"
    // is not parsed as a number.
    for (const Count& c : std::vector<Count>{{0, 0},
                                             {3, 3},
                                             {3.7, 3},
                                             {Defaults::kMaxCount, int64_t(Defaults::kMaxCount)},
                                             {Defaults::kMaxCount * 2, std::nullopt},
                                             {1e300, std::nullopt},
                                             {-1, std::nullopt},
                                             {-1e300, std::nullopt},
                                             {inf, std::nullopt},
                                             {-inf, std::nullopt},
                                             {nan, std::nullopt},
                                             {"12", std::nullopt}}) {
        SCOPED_TRACE(c.stored.dump());
        defaults.set("activeDays", c.stored);
        EXPECT_EQ(defaults.count("activeDays"), c.read);
    }
    // Written by hand, beyond what a double holds.
    std::ofstream(dir.path() / "tarveldrive-app.json") << R"({"firstLaunchAt": 1e400, "activeDays": -1e400})";
    // A new object is needed, as the file was changed behind the first one. 1e400 is above the
    // largest double, about 1.8e308, and must end as no value, not as an exception.
    Defaults fresh(dir.path());
    EXPECT_FALSE(fresh.date("firstLaunchAt").has_value());
    EXPECT_FALSE(fresh.count("activeDays").has_value());
}

TEST(DefaultsTest, ADamagedFileIsNotWrittenOverAndWritesDoNotThrow) {
    tarvel::testing::TempDir dir;
    std::ofstream(dir.path() / "tarveldrive-app.json") << "{ not json";
    Defaults defaults(dir.path());
    // The write is dropped as a whole: the value is not readable afterwards even from this object,
    // and the broken text stays on disk byte for byte.
    defaults.set("onboarded", true);
    EXPECT_FALSE(defaults.boolean("onboarded"));
    std::ifstream in(dir.path() / "tarveldrive-app.json");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "{ not json");
}
