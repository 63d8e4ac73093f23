#include "Tarveldrive/Model/Shell/StartUp.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace tarvel::app {
namespace {
using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

// Records every step in order; the answers are the test's to set.
struct RecordingSteps : StartUpSteps {
    Defaults defaults;
    Calls calls;
    bool searchKey = true, nothing = false, connected = false, onboardingWindow = false, settingsThere = false,
         taskbar = true;
    explicit RecordingSteps(Defaults d) : defaults(std::move(d)) {}
    void note(std::string s) { calls.push_back(std::move(s)); }
    void registerFonts() override { note("registerFonts"); }
    void installEjectGuard() override { note("installEjectGuard"); }
    void makeHud() override { note("makeHud"); }
    void makeStatusItem() override { note("makeStatusItem"); }
    void wireUploadPill() override { note("wireUploadPill"); }
    void applyTheme() override { note("applyTheme"); }
    void wirePalette() override { note("wirePalette"); }
    void registerHotKeys(bool search) override { note(search ? "hotKeys(search+palette)" : "hotKeys(palette)"); }
    void wirePopover() override { note("wirePopover"); }
    void listenForLaunches() override { note("listenForLaunches"); }
    void startModel() override { note("startModel"); }
    void trackLaunch() override { note("trackLaunch"); }
    void sendCrashReports() override { note("sendCrashReports"); }
    bool searchHotkeyEnabled() override { return searchKey; }
    bool nothingSetUp() override { return nothing; }
    bool anyCloudConnected() override { return connected; }
    void setOnboarded() override {
        note("setOnboarded");
        defaults.set("onboarded", true);
    }
    void startJobs() override { note("startJobs"); }
    void openSettings(const std::optional<std::string>& pane) override { note("openSettings(" + pane.value_or("") + ")"); }
    void showOnboarding() override {
        note("showOnboarding");
        onboardingWindow = true;
    }
    void showPopoverOnce() override { note("showPopoverOnce"); }
    bool onboardingOpen() override { return onboardingWindow; }
    bool settingsVisibleOrMinimised() override { return settingsThere; }
    bool showInTaskbar() override { return taskbar; }
    void offerNewLessons(bool launching) override { note(launching ? "offerNewLessons(true)" : "offerNewLessons(false)"); }
};

const Calls kFixedOrder = {"registerFonts", "installEjectGuard", "makeHud", "makeStatusItem", "wireUploadPill",
                           "applyTheme", "wirePalette", "hotKeys(search+palette)", "wirePopover",
                           "listenForLaunches", "startModel", "trackLaunch", "sendCrashReports"};

struct StartUpTest : ::testing::Test {
    testing::TempDir dir{"td-startup"};
    Defaults defaults{dir.path()};
    RecordingSteps steps{defaults};
    std::vector<std::pair<Duration, std::function<void()>>> later;
    StartUp startUp{steps, defaults, [this](Duration d, std::function<void()> f) { later.emplace_back(d, std::move(f)); },
                    std::string("7")};
    // The calls after the fixed part, with the delayed lesson offer run.
    Calls windows() {
        EXPECT_GE(steps.calls.size(), kFixedOrder.size());
        EXPECT_TRUE(std::equal(kFixedOrder.begin(), kFixedOrder.end(), steps.calls.begin()));
        for (auto& [d, f] : later) {
            EXPECT_EQ(d, 4s);
            f();
        }
        later.clear();
        return Calls(steps.calls.begin() + static_cast<long>(kFixedOrder.size()), steps.calls.end());
    }
};

TEST_F(StartUpTest, FirstLaunchEverIsQuietAndShowsOnboarding) {
    EXPECT_TRUE(startUp.decideQuietLaunch(1h, false));
    startUp.run();
    EXPECT_EQ(windows(), (Calls{"showOnboarding", "offerNewLessons(false)"}));
    EXPECT_TRUE(defaults.boolean("setupInSettings"));
    EXPECT_EQ(defaults.string("lastLaunchedVersion"), "7");
    startUp.run();
    EXPECT_EQ(steps.calls.size(), kFixedOrder.size() + 2) << "start-up runs once";
}

TEST_F(StartUpTest, FirstWindowTable) {
    struct Case {
        const char* name;
        bool popoverShown, taskbar, quiet, settingsThere;
        Calls after;
    } cases[] = {
        {"popover once", false, true, false, false, {"showPopoverOnce", "offerNewLessons(false)"}},
        {"settings at launch", true, true, false, false, {"showPopoverOnce", "openSettings()", "offerNewLessons(true)"}},
        {"quiet", true, true, true, false, {"showPopoverOnce", "offerNewLessons(true)"}},
        {"not in the taskbar", true, false, false, false, {"showPopoverOnce", "offerNewLessons(true)"}},
        {"settings already there", true, true, false, true, {"showPopoverOnce", "offerNewLessons(true)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir caseDir("td-startup");
        Defaults d(caseDir.path());
        d.set("onboarded", true);
        d.set("popoverShownOnce", c.popoverShown);
        d.set("lastLaunchedVersion", "7");
        RecordingSteps s(d);
        s.taskbar = c.taskbar;
        s.settingsThere = c.settingsThere;
        std::vector<std::function<void()>> delayed;
        StartUp run(s, d, [&](Duration, std::function<void()> f) { delayed.push_back(std::move(f)); }, std::string("7"));
        EXPECT_EQ(run.decideQuietLaunch(c.quiet ? 10s : 1h, false), c.quiet);
        run.run();
        for (auto& f : delayed) f();
        Calls tail(s.calls.begin() + static_cast<long>(kFixedOrder.size()), s.calls.end());
        EXPECT_EQ(tail, c.after);
    }
}

TEST_F(StartUpTest, EarlierSetUpIsCarriedOver) {
    defaults.set("lastLaunchedVersion", "7");
    steps.connected = true;
    startUp.decideQuietLaunch(1h, false);
    startUp.run();
    EXPECT_EQ(windows(), (Calls{"setOnboarded", "startJobs", "openSettings(general)", "showPopoverOnce",
                                "offerNewLessons(false)"}));
}

TEST_F(StartUpTest, SetUpMarker) {
    defaults.set("onboarded", true);
    defaults.set("popoverShownOnce", true);
    steps.nothing = false;
    startUp.run();
    EXPECT_FALSE(defaults.boolean("setupInSettings")) << "an onboarded user with every account set up";

    testing::TempDir other("td-startup");
    Defaults d(other.path());
    d.set("onboarded", true);
    RecordingSteps s(d);
    s.nothing = true;
    StartUp run(s, d, [](Duration, std::function<void()>) {}, std::string("7"));
    run.run();
    EXPECT_TRUE(d.boolean("setupInSettings"));
}

TEST_F(StartUpTest, SearchKeyOnlyWhenEnabled) {
    steps.searchKey = false;
    startUp.run();
    EXPECT_EQ(steps.calls.at(7), "hotKeys(palette)");
}

}  // namespace
}  // namespace tarvel::app
