#include "Tarveldrive/Model/Analytics/Analytics.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tarvel::app {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

struct RecordingTransport : AnalyticsTransport {
    std::vector<std::pair<std::string, json>> sent;
    void post(const std::string& url, std::string body) override { sent.emplace_back(url, json::parse(body)); }
};

AnalyticsConfig config(std::string key = "phc_abc123") {
    AnalyticsConfig c;
    c.key = std::move(key);
    c.endpoint = "http://127.0.0.1:9/capture/";
    c.distinctId = std::string(64, 'a');
    c.deviceModel = "ThinkPad X1";
    c.osVersion = "Debian GNU/Linux 12 (bookworm)";
    c.appVersion = "0.1.0";
    c.build = "7";
    return c;
}

struct AnalyticsTest : ::testing::Test, Analytics::Program {
    RecordingTransport transport;
    FakeClock clock{WallTime(std::chrono::seconds(1'797'315'261))};  // 2026-12-15T06:14:21Z
    testing::TempDir dir{"td-analytics"};
    Defaults defaults{dir.path()};
    std::string theme() override { return "night"; }
    Analytics make(AnalyticsConfig c = config()) { return Analytics(std::move(c), transport, clock, defaults, *this); }
    std::vector<std::string> events() const {
        std::vector<std::string> names;
        for (const auto& [url, body] : transport.sent) names.push_back(body["event"]);
        return names;
    }
};

TEST_F(AnalyticsTest, BodyHasExactlyTheCaptureMembers) {
    Analytics analytics = make();
    analytics.track("cloud_connected", {{"provider", "sftp"}, {"clouds", 2}});
    ASSERT_EQ(transport.sent.size(), 1u);
    EXPECT_EQ(transport.sent[0].first, "http://127.0.0.1:9/capture/");
    EXPECT_EQ(transport.sent[0].second,
              (json{{"api_key", "phc_abc123"},
                    {"event", "cloud_connected"},
                    {"distinct_id", std::string(64, 'a')},
                    {"timestamp", "2026-12-15T06:14:21Z"},
                    {"properties",
                     {{"app", "tarveldrive"},
                      {"app_version", "0.1.0"},
                      {"build", "7"},
                      {"os_version", "Debian GNU/Linux 12 (bookworm)"},
                      {"device_model", "ThinkPad X1"},
                      {"theme", "night"},
                      {"$lib", "tarveldrive-linux"},
                      {"is_debug", false},
                      {"provider", "sftp"},
                      {"clouds", 2}}}}));
}

TEST_F(AnalyticsTest, EventPropertiesWinOverSuperProperties) {
    Analytics analytics = make();
    analytics.track("feature_used", {{"feature", "theme"}, {"theme", "light"}});
    ASSERT_EQ(transport.sent.size(), 1u);
    EXPECT_EQ(transport.sent[0].second["properties"]["theme"], "light");
}

TEST_F(AnalyticsTest, NothingSentWithoutAValidKeyOrWhenOff) {
    struct Case {
        const char* name;
        std::string key;
        bool off, shots;
        bool sends;
    } cases[] = {
        {"valid", "phc_x", false, false, true},
        {"empty key", "", false, false, false},
        {"prefix only", "phc_", false, false, false},
        {"other prefix", "key_abc", false, false, false},
        {"upper case prefix", "PHC_abc", false, false, false},
        {"analytics off", "phc_x", true, false, false},
        {"rendering shots", "phc_x", false, true, false},
    };
    for (const auto& c : cases) {
        transport.sent.clear();
        defaults.set("analyticsOff", c.off);
        defaults.set("renderShots", c.shots);
        make(config(c.key)).track("app_launched");
        EXPECT_EQ(transport.sent.size(), c.sends ? 1u : 0u) << c.name;
    }
    transport.sent.clear();
    defaults.remove("analyticsOff");
    defaults.remove("renderShots");
    AnalyticsConfig noEndpoint = config();
    noEndpoint.endpoint.clear();
    make(noEndpoint).track("app_launched");
    EXPECT_TRUE(transport.sent.empty());
}

TEST_F(AnalyticsTest, UnserialisableEventIsDroppedSilently) {
    Analytics analytics = make();
    analytics.track("files_added", {{"provider", std::string("\xff\xfe")}});
    EXPECT_TRUE(transport.sent.empty());
}

TEST_F(AnalyticsTest, LaunchesAndSessions) {
    {
        SCOPED_TRACE("first launch ever: no crash report, one active day");
        Analytics analytics = make();
        analytics.trackLaunch();
        EXPECT_EQ(events(), (std::vector<std::string>{"app_launched", "daily_active"}));
        EXPECT_EQ(transport.sent[1].second["properties"]["active_days"], 1);
        EXPECT_EQ(transport.sent[1].second["properties"]["days_since_install"], 0);
        EXPECT_FALSE(defaults.boolean("lastSessionClean", true));
        clock.advance(std::chrono::seconds(90) + std::chrono::milliseconds(900));
        transport.sent.clear();
        analytics.trackSessionEnd();
        EXPECT_EQ(events(), std::vector<std::string>{"session_ended"});
        EXPECT_EQ(transport.sent[0].second["properties"]["duration_seconds"], 90);
        EXPECT_TRUE(defaults.boolean("lastSessionClean"));
    }
    {
        SCOPED_TRACE("clean end, same day: nothing but the launch");
        transport.sent.clear();
        make().trackLaunch();
        EXPECT_EQ(events(), std::vector<std::string>{"app_launched"});
        EXPECT_EQ(defaults.number("activeDays"), 1);
    }
    {
        SCOPED_TRACE("killed without termination, then a launch the next day");
        transport.sent.clear();
        clock.advance(std::chrono::hours(24));
        make().trackLaunch();
        EXPECT_EQ(events(), (std::vector<std::string>{"app_crash_detected", "app_launched", "daily_active"}));
        EXPECT_EQ(transport.sent[0].second["properties"]["while_quitting"], false);
        EXPECT_EQ(transport.sent[2].second["properties"]["active_days"], 2);
        EXPECT_EQ(transport.sent[2].second["properties"]["days_since_install"], 1);
    }
    {
        SCOPED_TRACE("killed while quitting");
        transport.sent.clear();
        defaults.set("quitStarted", true);
        make().trackLaunch();
        ASSERT_FALSE(transport.sent.empty());
        EXPECT_EQ(transport.sent[0].second["event"], "app_crash_detected");
        EXPECT_EQ(transport.sent[0].second["properties"]["while_quitting"], true);
        EXPECT_FALSE(defaults.boolean("quitStarted", true)) << "cleared by the launch";
    }
}

TEST_F(AnalyticsTest, BookkeepingGoesOnWithAnalyticsOff) {
    defaults.set("analyticsOff", true);
    make().trackLaunch();
    EXPECT_TRUE(transport.sent.empty());
    EXPECT_TRUE(defaults.date("firstLaunchAt"));
    EXPECT_TRUE(defaults.boolean("hasLaunchedBefore"));
    EXPECT_FALSE(defaults.boolean("lastSessionClean", true));
    EXPECT_EQ(defaults.number("activeDays"), 1);
}

TEST_F(AnalyticsTest, DailyActiveWithoutFirstLaunchCountsZeroDays) {
    Analytics analytics = make();
    analytics.trackDailyActive();
    analytics.trackDailyActive();
    ASSERT_EQ(events(), std::vector<std::string>{"daily_active"});
    EXPECT_EQ(transport.sent[0].second["properties"]["days_since_install"], 0);
}

TEST_F(AnalyticsTest, GarbageInTheBookkeepingStartsItAfresh) {
    struct Garbage {
        double count, date;
    };
    for (const Garbage& g : std::vector<Garbage>{{1e300, 1e300}, {-5, 9.3e9}, {9.3e18, -9.3e9}}) {
        SCOPED_TRACE(g.count);
        transport.sent.clear();
        defaults.set("activeDays", g.count);
        defaults.set("firstLaunchAt", g.date);
        defaults.set("lastActiveDay", g.date);
        make().trackDailyActive();
        ASSERT_EQ(events(), std::vector<std::string>{"daily_active"});
        EXPECT_EQ(transport.sent[0].second["properties"]["active_days"], 1);
        EXPECT_EQ(transport.sent[0].second["properties"]["days_since_install"], 0);
    }
}

TEST(AnalyticsSizeBucket, Boundaries) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "<10MB"},           {9'999'999, "<10MB"},           {10'000'000, "10-100MB"},
        {99'999'999, "10-100MB"}, {100'000'000, "100MB-1GB"},   {999'999'999, "100MB-1GB"},
        {1'000'000'000, "1-10GB"}, {9'999'999'999, "1-10GB"},   {10'000'000'000, ">10GB"},
        {UINT64_MAX, ">10GB"},
    };
    for (auto [bytes, text] : cases) EXPECT_EQ(Analytics::sizeBucket(bytes), text) << bytes;
}

TEST(AnalyticsConfigTest, MachineIdentityModelAndOs) {
    testing::TempDir dir("td-analytics");
    auto write = [&](const char* name, const std::string& bytes) {
        std::ofstream(dir.path() / name, std::ios::binary) << bytes;
        return dir.path() / name;
    };
    auto first = write("machine-id", "0123456789abcdef0123456789abcdef\n");
    auto second = write("dbus-id", "fedcba9876543210fedcba9876543210\n");
    auto empty = write("empty", "");
    // SHA-256 of "plovrin-usage-seed-tag:0123456789abcdef0123456789abcdef".
    const std::string expected = AnalyticsConfig::distinctIdFrom({first});
    EXPECT_EQ(expected.size(), 64u);
    EXPECT_EQ(expected.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(AnalyticsConfig::distinctIdFrom({dir.path() / "missing", first}), expected);
    EXPECT_EQ(AnalyticsConfig::distinctIdFrom({empty, first}), expected);
    EXPECT_NE(AnalyticsConfig::distinctIdFrom({second}), expected);
    EXPECT_EQ(AnalyticsConfig::distinctIdFrom({second}), AnalyticsConfig::distinctIdFrom({second}));
    EXPECT_EQ(expected, "1969a4276e48fb7ff69c2f9ff53c478f9ba9a59cdb2733a0da59cad3f5f8050e")
        << "salted hash of the machine id";

    EXPECT_EQ(AnalyticsConfig::deviceModelFrom(write("product", "ThinkPad X1 Carbon Gen 9\n")), "ThinkPad X1 Carbon Gen 9");
    EXPECT_EQ(AnalyticsConfig::deviceModelFrom(dir.path() / "none"), "");

    EXPECT_EQ(AnalyticsConfig::osVersionFrom(write("os1", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"
                                                         "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n")),
              "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(AnalyticsConfig::osVersionFrom(write("os2", "NAME=Fedora\nVERSION_ID=41\n")), "Fedora 41");
    EXPECT_EQ(AnalyticsConfig::osVersionFrom(dir.path() / "none"), "Linux");
}

}  // namespace
}  // namespace tarvel::app
