#include "Tarveldrive/Model/Runtime/Defaults.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>

using tarvel::app::Defaults;
using tarvel::app::WallTime;

TEST(DefaultsTest, ValuesLiveInTheirOwnSuiteBesideTheSharedOne) {
    tarvel::testing::TempDir dir;
    Defaults defaults(dir.path());
    EXPECT_FALSE(defaults.boolean("onboarded"));
    EXPECT_TRUE(defaults.boolean("onboarded", true));
    defaults.set("onboarded", true);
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
    for (const nlohmann::json& bad : {nlohmann::json("yesterday"), nlohmann::json(1e300), nlohmann::json(true)}) {
        defaults.set("lastTrashPurge", bad);
        EXPECT_FALSE(defaults.date("lastTrashPurge").has_value()) << bad.dump();
    }
}

TEST(DefaultsTest, ADamagedFileIsNotWrittenOverAndWritesDoNotThrow) {
    tarvel::testing::TempDir dir;
    std::ofstream(dir.path() / "tarveldrive-app.json") << "{ not json";
    Defaults defaults(dir.path());
    defaults.set("onboarded", true);
    EXPECT_FALSE(defaults.boolean("onboarded"));
    std::ifstream in(dir.path() / "tarveldrive-app.json");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "{ not json");
}
