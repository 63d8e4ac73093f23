// The general pane's log-in switch over the real autostart entry and a refusing one,
// the usage-stats switch, and the cat demo's buttons.
#include "Tarveldrive/Model/Settings/CatDemo.h"
#include "Tarveldrive/Model/Settings/GeneralPrefs.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <system_error>

namespace tarvel::app {
namespace {

class RefusingLoginItem final : public LoginItem {
public:
    bool on = false;
    bool refuse = true;
    int calls = 0;
    bool enabled() const override { return on; }
    void setEnabled(bool value) override {
        ++calls;
        if (refuse) throw std::system_error(EACCES, std::generic_category(), "autostart entry");
        on = value;
    }
};

TEST(GeneralPrefsTest, ARefusedLoginItemPutsTheSwitchBack) {
    tarvel::testing::TempDir dir{"td-prefs"};
    RefusingLoginItem item;
    std::vector<std::string> alerts;
    GeneralPrefs prefs(item, Defaults(dir.path()), [&](const std::string& t, const std::string& m) {
        alerts.push_back(t + " | " + m);
    });
    EXPECT_FALSE(prefs.launchAtLogin.get());
    std::vector<bool> seen;
    Subscription s = prefs.launchAtLogin.observe([&](bool v) { seen.push_back(v); });
    prefs.setLaunchAtLogin(true);
    EXPECT_FALSE(prefs.launchAtLogin.get());
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_TRUE(alerts[0].starts_with("couldn't change login items | ")) << alerts[0];

    item.refuse = false;
    prefs.setLaunchAtLogin(true);
    EXPECT_TRUE(prefs.launchAtLogin.get());
    EXPECT_TRUE(item.on);
    EXPECT_EQ(alerts.size(), 1u);
}

TEST(GeneralPrefsTest, UsageStatsAreStoredAsTheOptOut) {
    tarvel::testing::TempDir dir{"td-prefs"};
    RefusingLoginItem item;
    {
        GeneralPrefs prefs(item, Defaults(dir.path()), nullptr);
        EXPECT_TRUE(prefs.shareStats.get());
        prefs.setShareStats(false);
        EXPECT_TRUE(Defaults(dir.path()).boolean("analyticsOff"));
    }
    GeneralPrefs reopened(item, Defaults(dir.path()), nullptr);
    EXPECT_FALSE(reopened.shareStats.get());
    EXPECT_EQ(item.calls, 0) << "opening the pane changes no login item";
}

// The settings window's program and services as the cat demo uses them, written into
// one log; the rest is never reached.
struct DemoSide final : SettingsServices, SettingsProgram {
    std::vector<std::string>& log;
    struct Sounds final : Desktop {
        std::vector<std::string>& log;
        explicit Sounds(std::vector<std::string>& l) : log(l) {}
        bool openUrl(const std::string&) override { return true; }
        bool openPath(const std::filesystem::path&) override { return true; }
        bool reveal(const std::vector<std::filesystem::path>&) override { return true; }
        void copyText(const std::string&) override {}
        void playSound(const std::string& name) override { log.push_back("sound " + name); }
    } sounds{log};
    explicit DemoSide(std::vector<std::string>& l) : log(l) {}

    std::string serverPath() override { return {}; }
    bool mcpInstalled(MCPInstaller::Target) override { return false; }
    void mcpInstall(MCPInstaller::Target) override {}
    void copyText(const std::string&) override {}
    std::string siteURL(const std::string&) override { return {}; }
    void openURL(const std::string&) override {}
    void loadStats(std::function<void(DriveStats)>) override {}
    Desktop& desktop() override { return sounds; }
    void track(const std::string& e, const nlohmann::json& p) override { log.push_back(e + " " + p.dump()); }
    void showError(const std::string&, const std::string&) override {}

    void replayTour() override {}
    void showGuide() override {}
    bool updaterInstalling() override { return false; }
    std::vector<LessonOffer> lessons() override { return {}; }
    void startLesson(const std::string& id) override { log.push_back("lesson " + id); }
    std::string theme() override { return "light"; }
    void setTheme(const std::string&) override {}
    void setSearchHotkey(bool) override {}
    bool paletteShown() override { return false; }
    Subscription watchPalette(std::function<void()>) override { return Subscription(); }
};

TEST(CatDemoTest, SkipSendsOneEventAndShowMeAroundTwoThenTheFirstLesson) {
    std::vector<std::string> log;
    DemoSide side(log);
    auto close = [&] { log.push_back("close"); };
    CatDemo(side, side, close).skip();
    EXPECT_EQ(log, (std::vector<std::string>{R"(demo_finished {"result":"no"})", "close"}));
    log.clear();
    CatDemo(side, side, close).showMeAround();
    EXPECT_EQ(log, (std::vector<std::string>{"demo_started {}", R"(demo_finished {"result":"yes"})", "close",
                                             "lesson basics"}));
    log.clear();
    CatDemo(side, side, close).arrived();
    EXPECT_EQ(log, std::vector<std::string>{"sound meow"});
}

}  // namespace
}  // namespace tarvel::app
