// The application's windows over a recording host: the settings window built once
// and its pane requests, "noFocus", the taskbar entry's rule, the onboarding replaced
// without a second music player, and a muted start that stays silent.
#include "Tarveldrive/Model/Onboarding/AppWindows.h"

#include "FlowFakes.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace tarvel::testing {
namespace {

using namespace tarvel::app;

struct RecordingHost : WindowHost {
    std::vector<std::string> calls;
    bool settingsOnScreen = false;
    int onboardingWindows = 0;
    OnboardingFlow* shownFlow = nullptr;
    void openOnboarding(OnboardingFlow& flow, bool takeFocus) override {
        ++onboardingWindows;
        shownFlow = &flow;
        calls.push_back(std::string("openOnboarding focus=") + (takeFocus ? "yes" : "no"));
    }
    void closeOnboarding() override {
        --onboardingWindows;
        calls.push_back("closeOnboarding");
    }
    void raiseOnboarding(bool takeFocus) override {
        calls.push_back(std::string("raiseOnboarding focus=") + (takeFocus ? "yes" : "no"));
    }
    void buildSettings(const std::string& pane, bool takeFocus) override {
        settingsOnScreen = true;
        calls.push_back("buildSettings " + pane + " focus=" + (takeFocus ? "yes" : "no"));
    }
    void raiseSettings(const std::optional<std::string>& pane, bool takeFocus) override {
        settingsOnScreen = true;
        calls.push_back("raiseSettings " + pane.value_or("-") + " focus=" + (takeFocus ? "yes" : "no"));
    }
    bool settingsVisibleOrMinimised() const override { return settingsOnScreen; }
    void setTaskbarEntry(bool shown) override { calls.push_back(std::string("taskbar ") + (shown ? "on" : "off")); }
};

struct CountingMusic : MusicPlayer {
    int starts = 0, stops = 0;
    bool available = true;
    bool startLoop() override {
        ++starts;
        return available;
    }
    void stop() override { ++stops; }
};

struct WindowsRig {
    TempDir dir{"td-windows"};
    Defaults defaults{dir.path()};
    RecordingHost host;
    CountingMusic music;
    onboarding::FakeFlowSide side;
    std::unique_ptr<AppWindows> windows;
    WindowsRig() {
        AppWindows::Parts p;
        p.defaults = &defaults;
        p.host = &host;
        p.music = &music;
        p.world = &side;
        windows = std::make_unique<AppWindows>(p);
    }
};

TEST(AppWindows, SettingsAreBuiltOnceAndFollowPaneRequests) {
    WindowsRig rig;
    rig.windows->openSettings();
    rig.windows->openSettings("help");
    rig.windows->openSettings();
    EXPECT_EQ(rig.host.calls, (std::vector<std::string>{"buildSettings general focus=yes", "raiseSettings help focus=yes",
                                                        "raiseSettings - focus=yes"}));
}

TEST(AppWindows, NoFocusTable) {
    struct Case {
        bool noFocus;
        std::vector<std::string> calls;
    } cases[] = {
        {false, {"taskbar on", "openOnboarding focus=yes", "buildSettings general focus=yes", "raiseOnboarding focus=yes"}},
        {true, {"openOnboarding focus=no", "buildSettings general focus=no", "raiseOnboarding focus=no"}},
    };
    for (auto& c : cases) {
        WindowsRig rig;
        rig.defaults.set("noFocus", c.noFocus);
        rig.windows->showOnboarding();
        rig.windows->openSettings();
        rig.windows->bringWindowsFront();
        EXPECT_EQ(rig.host.calls, c.calls) << "noFocus " << c.noFocus;
    }
}

TEST(AppWindows, TaskbarTable) {
    struct Case {
        const char* what;
        std::optional<nlohmann::json> stored;
        bool onboardingOpen;
        bool settingsOnScreen;
        std::optional<std::string> last;  // the last taskbar call when hiding
    } cases[] = {
        {"never written: shown", std::nullopt, false, false, std::nullopt},
        {"not a bool: shown", nlohmann::json("no"), false, false, std::nullopt},
        {"hidden with nothing on screen", false, false, false, "taskbar off"},
        {"hidden while the settings window shows", false, false, true, std::nullopt},
        {"hidden while the onboarding shows", false, true, false, std::nullopt},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        WindowsRig rig;
        rig.defaults.set("noFocus", true);
        if (c.stored) rig.defaults.set("showInDock", *c.stored);
        if (c.onboardingOpen) rig.windows->showOnboarding();
        if (c.settingsOnScreen) rig.windows->openSettings();
        rig.host.calls.clear();
        rig.windows->settingsClosed();
        std::optional<std::string> last;
        for (auto& call : rig.host.calls)
            if (call.rfind("taskbar", 0) == 0) last = call;
        EXPECT_EQ(last, c.last);
        EXPECT_EQ(rig.windows->showInDock(), !(c.stored && c.stored->is_boolean() && !c.stored->get<bool>()));
    }
}

TEST(AppWindows, ClosingTheSettingsLaterRemovesTheEntry) {
    WindowsRig rig;
    rig.windows->openSettings();
    rig.windows->setShowInDock(false);
    EXPECT_EQ(rig.host.calls.back(), "buildSettings general focus=yes") << "kept while settings show";
    rig.host.settingsOnScreen = false;
    rig.windows->settingsClosed();
    EXPECT_EQ(rig.host.calls.back(), "taskbar off");
    rig.windows->setShowInDock(true);
    EXPECT_EQ(rig.host.calls.back(), "taskbar on");
}

TEST(AppWindows, ASecondOnboardingIsOneWindowAndTheMusicPlaysOn) {
    WindowsRig rig;
    rig.windows->showOnboarding();
    rig.windows->showOnboarding(OnboardingFlow::Step::drop);
    EXPECT_EQ(rig.host.onboardingWindows, 1);
    EXPECT_EQ(rig.music.starts, 1);
    EXPECT_EQ(rig.music.stops, 0);
    EXPECT_EQ(rig.windows->onboarding()->step(), OnboardingFlow::Step::drop);
    // The page's own close button ends it.
    rig.host.shownFlow->close();
    EXPECT_FALSE(rig.windows->onboardingOpen());
    EXPECT_EQ(rig.host.onboardingWindows, 0);
    EXPECT_EQ(rig.music.stops, 1);
    EXPECT_FALSE(rig.windows->musicPlaying());
}

TEST(AppWindows, AMutedStartIsSilentUntilUnmuted) {
    WindowsRig rig;
    rig.defaults.set("onboardingMuted", true);
    rig.windows->showOnboarding();
    rig.windows->playIntroMusic();
    EXPECT_EQ(rig.music.starts, 0);
    EXPECT_TRUE(rig.windows->onboarding()->muted());
    rig.windows->onboarding()->toggleMusic();  // the top bar's switch
    EXPECT_EQ(rig.music.starts, 1);
    EXPECT_FALSE(rig.defaults.boolean("onboardingMuted"));
    rig.windows->setOnboardingMuted(true);
    EXPECT_EQ(rig.music.stops, 1);
}

TEST(AppWindows, MissingMusicLeavesTheOnboardingSilent) {
    WindowsRig rig;
    rig.music.available = false;
    rig.windows->showOnboarding();
    EXPECT_FALSE(rig.windows->musicPlaying());
    rig.windows->closeOnboarding();
    EXPECT_EQ(rig.music.stops, 0) << "nothing to stop";
}

TEST(AppWindows, SetUpInSettingsOpensGeneralAndCloses) {
    WindowsRig rig;
    rig.windows->showOnboarding(OnboardingFlow::Step::signIn);
    rig.host.shownFlow->setUpInSettings();
    EXPECT_FALSE(rig.windows->onboardingOpen());
    EXPECT_TRUE(rig.windows->settingsBuilt());
    EXPECT_NE(std::find(rig.host.calls.begin(), rig.host.calls.end(), "buildSettings general focus=yes"),
              rig.host.calls.end());
}

}  // namespace
}  // namespace tarvel::testing
