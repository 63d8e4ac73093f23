/*
 * Checks that Settings turns whatever the defaults suite holds into usable values, and that its
 * setters write the expected JSON. Tests put raw values under a key, read them through Settings,
 * then set values and look at the raw result. Settings keeps no copy of its own, so one object
 * sees each value stored after it was made. Wrong types give a default, while numbers out of range
 * are clamped or kept, depending on the setting.
 */
#include "Store/Settings.h"

#include "Platform/Locations.h"
#include "Platform/Notices.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace tarvel {
namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;

class SettingsTest : public testing::TempHome {
protected:
    // Stores a raw value, as another process or an older build might have.
    void store(const std::string& key, const json& value) { DefaultsSuite::standard().set(key, value); }
    // Reads the raw JSON past Settings, so a test sees what a setter wrote and not what a getter
    // would make of it.
    std::optional<json> stored(const std::string& key) { return DefaultsSuite::standard().object(key); }
};

TEST_F(SettingsTest, EmptySuiteReadsAsDefaults) {
    Settings s(DefaultsSuite::standard());
    EXPECT_EQ(s.cacheCapBytes(), 10000000000);
    EXPECT_EQ(s.parallelUploads(), 4);
    EXPECT_EQ(s.bandwidthMode(), BandwidthMode::off());
    EXPECT_FALSE(s.syncPaused());
    EXPECT_FALSE(s.pauseOnMetered());
    EXPECT_FALSE(s.searchHotkeyEnabled());
    EXPECT_FALSE(s.allowOtherUsers());
    EXPECT_EQ(s.defaultCloud(), CloudID::google);
    EXPECT_TRUE(s.quotas().empty());
}

TEST_F(SettingsTest, ParallelUploadsClampsAndFallsBack) {
    Settings s(DefaultsSuite::standard());
    // The range is 1 to 8 and the default 4. A whole number stored as 5.0 counts, while 5.5, text,
    // booleans and arrays give the default. The largest unsigned value must clamp to 8; read as a
    // signed number it would wrap to -1 and give 1.
    struct Case {
        json stored;
        int expected;
    } cases[] = {
        {0, 1}, {-3, 1}, {12, 8}, {5, 5}, {8, 8}, {1, 1}, {5.0, 5}, {5.5, 4}, {"5", 4}, {true, 4},
        {json::array({5}), 4}, {json(uint64_t{18446744073709551615ull}), 8},
    };
    for (const Case& c : cases) {
        store("parallelUploads", c.stored);
        EXPECT_EQ(s.parallelUploads(), c.expected) << c.stored;
    }
    for (auto [set, kept] : {std::pair{20, 8}, {0, 1}, {-1, 1}, {3, 3}}) {
        s.setParallelUploads(set);
        // The setter clamps before it stores, so 20 is kept as 8 and other readers of the suite
        // never see the 20.
        EXPECT_EQ(stored("parallelUploads"), std::optional<json>(kept)) << set;
    }
    // An in-place change goes through the same clamp.
    s.setParallelUploads(s.parallelUploads() + 10);
    EXPECT_EQ(s.parallelUploads(), 8);
}

TEST_F(SettingsTest, CacheCapReadsAnyNumber) {
    Settings s(DefaultsSuite::standard());
    // Unlike the upload count, this setting takes booleans as 1 and 0 and is not clamped, so -1
    // stays. Fractions are cut off, 2.9 to 2, and 1e300 stops at the largest 64-bit value. Text,
    // arrays and null give the default.
    struct Case {
        json stored;
        int64_t expected;
    } cases[] = {
        {"5000", 10000000000}, {json::array(), 10000000000}, {nullptr, 10000000000},
        {5000, 5000}, {-1, -1}, {2.9, 2}, {true, 1}, {false, 0}, {1e300, INT64_MAX},
    };
    for (const Case& c : cases) {
        store("cacheCapBytes", c.stored);
        EXPECT_EQ(s.cacheCapBytes(), c.expected) << c.stored;
    }
    // A value beyond 32 bits, which must survive both writing and reading.
    s.setCacheCapBytes(123456789012);
    EXPECT_EQ(stored("cacheCapBytes"), std::optional<json>(123456789012));
    EXPECT_EQ(s.cacheCapBytes(), 123456789012);
}

TEST_F(SettingsTest, BandwidthModeReadsItsTwoKeys) {
    Settings s(DefaultsSuite::standard());
    // The mode is matched exactly, so Auto with a capital is off like any unknown word. The rate
    // counts only for fixed, where a missing or non-numeric one reads as 0.
    struct Case {
        json mode;
        std::optional<json> mbps;
        BandwidthMode expected;
    } cases[] = {
        {"auto", 5, BandwidthMode::automatic()},
        {"Auto", 5, BandwidthMode::off()},
        {"off", 5, BandwidthMode::off()},
        {"fixed", std::nullopt, BandwidthMode::fixed(0)},
        {"fixed", 12.5, BandwidthMode::fixed(12.5)},
        {"fixed", 25, BandwidthMode::fixed(25)},
        {"fixed", "25", BandwidthMode::fixed(0)},
        {"slow", 5, BandwidthMode::off()},
        {1, 5, BandwidthMode::off()},
    };
    for (const Case& c : cases) {
        store("bandwidthMode", c.mode);
        // Without the removal, the 5 of the case before would still be stored and the fixed mode
        // without a rate would read as 5.
        if (c.mbps) store("bandwidthMbps", *c.mbps);
        else DefaultsSuite::standard().remove("bandwidthMbps");
        EXPECT_EQ(s.bandwidthMode(), c.expected) << c.mode << " " << c.mbps.value_or("none");
    }

    s.setBandwidthMode(BandwidthMode::fixed(25));
    EXPECT_EQ(stored("bandwidthMode"), std::optional<json>("fixed"));
    s.setBandwidthMode(BandwidthMode::automatic());
    EXPECT_EQ(stored("bandwidthMode"), std::optional<json>("auto"));
    EXPECT_EQ(stored("bandwidthMbps"), std::optional<json>(25.0));  // left alone
    s.setBandwidthMode(BandwidthMode::off());
    EXPECT_EQ(s.bandwidthMode(), BandwidthMode::off());
    EXPECT_NE(BandwidthMode::fixed(1), BandwidthMode::fixed(2));
    // A fixed rate of 0 and no limit are different modes, so equality has to look at the kind as
    // well as the rate.
    EXPECT_NE(BandwidthMode::fixed(0), BandwidthMode::off());
}

TEST_F(SettingsTest, BooleansFallBackToFalseOrTheRegisteredDefault) {
    Settings s(DefaultsSuite::standard());
    // Only a real JSON boolean counts: the text yes, the number 1 and the text true are all read
    // as false.
    store("syncPaused", "yes");
    store("pauseOnMetered", 1);
    store("allowOtherUsers", "true");
    EXPECT_FALSE(s.syncPaused());
    EXPECT_FALSE(s.pauseOnMetered());
    EXPECT_FALSE(s.allowOtherUsers());
    s.setSyncPaused(true);
    s.setPauseOnMetered(true);
    s.setAllowOtherUsers(true);
    // Built anew, so the value must come from the suite and not from the object that set it.
    EXPECT_TRUE(Settings(DefaultsSuite::standard()).syncPaused());
    EXPECT_TRUE(Settings(DefaultsSuite::standard()).pauseOnMetered());
    EXPECT_TRUE(Settings(DefaultsSuite::standard()).allowOtherUsers());

    // The application registers the hot key as on until the user turns it off.
    DefaultsSuite appSuite = DefaultsSuite::standard();
    appSuite.registerDefaults({{"searchHotkeyEnabled", true}});
    Settings app(appSuite, Paths::forAppGroup(std::nullopt));
    EXPECT_TRUE(app.searchHotkeyEnabled());
    EXPECT_FALSE(s.searchHotkeyEnabled());  // the file system registers nothing
    // A stored false wins over the registered true, which is how the user's choice lasts.
    app.setSearchHotkeyEnabled(false);
    EXPECT_FALSE(app.searchHotkeyEnabled());
    Settings copy = app;  // copies share the suite, registrations included
    // Removing the stored value uncovers the registered default again, and the original object
    // sees it too.
    copy.defaults().remove("searchHotkeyEnabled");
    EXPECT_TRUE(app.searchHotkeyEnabled());
}

TEST_F(SettingsTest, DefaultCloudParsesAKey) {
    Settings s(DefaultsSuite::standard());
    // A bare provider name or one with a lower-case hex id is accepted; anything else gives
    // google. The strictness matters because a cloud's key becomes part of file and folder names,
    // where ../ would lead elsewhere.
    struct Case {
        json stored;
        CloudID expected;
    } cases[] = {
        {"dropbox-0a1b2c3d", CloudID(CloudProvider::dropbox, "0a1b2c3d")},
        {"sftp", CloudID::sftp},
        {"dropbox", CloudID::dropbox},
        {"not a cloud", CloudID::google},
        {"dropbox-0A1B2C3D", CloudID::google},
        {"dropbox-../../x", CloudID::google},
        {42, CloudID::google},
    };
    for (const Case& c : cases) {
        store("provider", c.stored);
        EXPECT_EQ(s.defaultCloud(), c.expected) << c.stored;
    }
    s.setDefaultCloud(CloudID(CloudProvider::sftp, "0000ffff"));
    EXPECT_EQ(stored("provider"), std::optional<json>("sftp-0000ffff"));
}

TEST_F(SettingsTest, QuotasKeepLimitAndUsageOnly) {
    Settings s(DefaultsSuite::standard());
    s.setQuotas({DriveAbout{"me@example.com", std::nullopt, 5}, DriveAbout{std::nullopt, 100, 7}});
    // Each entry is a pair of limit and usage, with -1 for no limit. The address is not stored, so
    // it comes back empty.
    EXPECT_EQ(stored("quotas"), std::optional<json>(json::parse("[[-1, 5], [100, 7]]")));
    EXPECT_EQ(s.quotas(), (std::vector<DriveAbout>{{std::nullopt, std::nullopt, 5}, {std::nullopt, 100, 7}}));

    // A list of the wrong length is only skipped, so [10, 4] survives beside [1, 2, 3]. An entry
    // that is no list, or one holding a fraction or a boolean, empties the whole result. A limit
    // below zero, such as -7, reads as none, while 0 stays a limit.
    struct Case {
        const char* stored;
        std::vector<DriveAbout> expected;
    } cases[] = {
        {"[[1, 2, 3], [10, 4]]", {{std::nullopt, 10, 4}}},
        {"[[1], []]", {}},
        {"[[10, 4], \"text\"]", {}},
        {"[[10, 4], [1.5, 2]]", {}},
        {"[[10, 4], [true, 2]]", {}},
        {"[[0, 0], [-7, 3]]", {{std::nullopt, 0, 0}, {std::nullopt, std::nullopt, 3}}},
        {"{\"a\": 1}", {}},
        {"\"[[1, 2]]\"", {}},
    };
    for (const Case& c : cases) {
        store("quotas", json::parse(c.stored));
        EXPECT_EQ(s.quotas(), c.expected) << c.stored;
    }
}

TEST_F(SettingsTest, AppGroupNamesTheSuite) {
    Settings::forAppGroup(std::string("group.com.tarveldrive")).setSyncPaused(true);
    EXPECT_TRUE(fs::exists(Locations::current().config / "group.com.tarveldrive.json"));
    // Opening the suite by name reaches the same stored value, while the standard suite checked
    // next is unaffected.
    EXPECT_TRUE(Settings(*DefaultsSuite::open("group.com.tarveldrive")).syncPaused());
    EXPECT_FALSE(Settings::forAppGroup(std::nullopt).syncPaused());

    // A name the platform refuses falls back to the standard suite.
    for (std::optional<std::string> group : {std::optional<std::string>(""), std::optional<std::string>("../x"),
                                             std::optional<std::string>(std::nullopt)}) {
        Settings s = Settings::forAppGroup(group);
        EXPECT_EQ(s.defaults().file(), DefaultsSuite::standard().file());
        // The paths fall back together with the suite, so a refused name cannot leave the two
        // pointing at different places.
        EXPECT_EQ(s.paths(), std::optional<Paths>(Paths::forAppGroup(std::nullopt)));
    }
}

TEST_F(SettingsTest, ScalarSettersPostNothing) {
    // Every setter runs before the one check at the end, so a notice from any of them would be
    // found.
    Settings s(DefaultsSuite::standard());
    s.setCacheCapBytes(1);
    s.setParallelUploads(2);
    s.setBandwidthMode(BandwidthMode::fixed(3));
    s.setSyncPaused(true);
    s.setPauseOnMetered(true);
    s.setSearchHotkeyEnabled(true);
    s.setDefaultCloud(CloudID::dropbox);
    s.setQuotas({});
    // Posting creates the notice file; none was ever created.
    EXPECT_FALSE(fs::exists(Notices::folder() / Settings::changedNotification));
}

}  // namespace
}  // namespace tarvel
