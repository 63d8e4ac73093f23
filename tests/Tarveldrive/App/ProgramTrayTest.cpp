// The real `tarveldrive` program in a private X session with a tray host (run by
// tests/desktop/with-xvfb.sh --tray with TD_TRAY_SESSION=1; skipped elsewhere): its
// icon docks in the tray host and, there being a tray, no window opens at a quiet
// start; a click on the icon, left or right, toggles the palette (the XEmbed tray
// needs no menu: the palette quits); and the one-time popover after
// onboarding opens from the tray; hiding the program keeps its icon; the icon's
// picture follows the drive's state.
#include "Program.h"
#include "Store/Paths.h"
#include "Store/Settings.h"
#include "Tarveldrive/Model/Runtime/Defaults.h"
#include "support/TempHome.h"
#include "X11Tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>
#include <thread>

namespace tarvel::testing {
namespace {

using namespace std::chrono_literals;

class ProgramTrayTest : public TempHome {
protected:
    void SetUp() override {
        if (!std::getenv("TD_TRAY_SESSION") || !std::getenv("DISPLAY")) GTEST_SKIP() << "needs with-xvfb.sh --tray";
        TempHome::SetUp();
        log = home() / "app.log";
    }

    std::unique_ptr<Program> start(std::vector<std::string> args) {
        std::vector<std::string> env{"QT_QPA_PLATFORM=xcb", std::string("DISPLAY=") + std::getenv("DISPLAY")};
        // The X libraries' own leaks are suppressed for the program as for this test.
        if (const char* lsan = std::getenv("LSAN_OPTIONS")) env.push_back(std::string("LSAN_OPTIONS=") + lsan);
        return std::make_unique<Program>(home(), std::move(args), log, std::move(env));
    }

    // The program's mapped windows.
    std::set<std::string> windows(const Program& app) const { return windowsOf(app.pid()); }

    // The program's icon in the tray host.
    std::optional<std::string> dockedIcon(const Program& app) const { return tarvel::testing::dockedIcon(app.pid()); }

    // The icon once it docked; none when it never did or the program ended first.
    std::optional<std::string> waitDocked(Program& app) const {
        std::optional<std::string> icon;
        eventually([&] { return (icon = dockedIcon(app)).has_value() || !app.running(); }, std::chrono::seconds(30));
        return app.running() ? icon : std::nullopt;
    }

    std::filesystem::path log;
};

TEST_F(ProgramTrayTest, TheIconDocksAndEveryClickTogglesThePaletteWhichQuits) {
    app::Defaults::standard().set("onboarded", true);
    app::Defaults::standard().set("popoverShownOnce", true);
    auto app = start({"--autostart"});
    const std::optional<std::string> icon = waitDocked(*app);
    ASSERT_TRUE(icon) << readFile(log);
    // A quiet start with a tray host: the icon is the only thing on screen.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(windows(*app), std::set<std::string>{*icon}) << readFile(log);
    EXPECT_NE(readFile(log).find("tray host an XEmbed tray"), std::string::npos) << readFile(log);

    auto paletteShown = [] { return !shownWindow("tarvel drive palette").empty(); };
    clickCentre(*icon, 1);
    EXPECT_TRUE(eventually(paletteShown, 20s)) << "a click on the icon opened no palette";
    // The XEmbed tray hands the right click over too: it toggles the palette, as a
    // left click does, instead of opening a menu.
    clickCentre(*icon, 3);
    EXPECT_TRUE(eventually([&] { return !paletteShown(); }, 20s)) << "a right click did not close the palette";
    clickCentre(*icon, 3);
    ASSERT_TRUE(eventually(paletteShown, 20s)) << "a right click did not open the palette";
    EXPECT_TRUE(eventually(
        [&] { return runTool("xdotool getwindowfocus -f getwindowname").rfind("tarvel drive palette", 0) == 0; }, 20s));
    // The palette's Ctrl+Q quits.
    runTool("xdotool key --clearmodifiers ctrl+q");
    EXPECT_EQ(app->exitStatus(), std::optional<int>(0)) << readFile(log);
}

// "hide tarvel drive" (Ctrl+H in the palette) hides the program's windows and leaves
// the icon in the tray, where a click brings a window back.
TEST_F(ProgramTrayTest, HideKeepsTheIcon) {
    app::Defaults::standard().set("onboarded", true);
    app::Defaults::standard().set("popoverShownOnce", true);
    auto app = start({"--autostart"});
    const std::optional<std::string> icon = waitDocked(*app);
    ASSERT_TRUE(icon) << readFile(log);
    clickCentre(*icon, 1);
    ASSERT_TRUE(eventually([&] { return windows(*app).size() > 1; }, 20s)) << "a click on the icon opened nothing";
    ASSERT_TRUE(eventually(
        [&] { return runTool("xdotool getwindowfocus -f getwindowname").rfind("tarvel drive palette", 0) == 0; }, 20s));
    runTool("xdotool key --clearmodifiers ctrl+h");
    ASSERT_TRUE(eventually([&] { return readFile(log).find("command hide") != std::string::npos; }, 20s))
        << readFile(log);
    EXPECT_TRUE(eventually([&] { return windows(*app) == std::set<std::string>{*icon}; }, 20s))
        << "the windows stay, or the icon went with them";
    EXPECT_EQ(dockedIcon(*app), icon);
    clickCentre(*icon, 1);
    EXPECT_TRUE(eventually([&] { return windows(*app).size() > 1; }, 20s)) << "the icon no longer opens anything";
    ::kill(app->pid(), SIGTERM);
    EXPECT_EQ(app->exitStatus(), std::optional<int>(0)) << readFile(log);
}

TEST_F(ProgramTrayTest, TheOneTimePopoverAfterOnboardingOpensFromTheTray) {
    app::Defaults::standard().set("onboarded", true);
    auto app = start({"--autostart"});
    const std::optional<std::string> icon = waitDocked(*app);
    ASSERT_TRUE(icon) << readFile(log);
    EXPECT_TRUE(eventually([&] { return windows(*app).size() > 1; }, 20s)) << readFile(log);
    EXPECT_TRUE(app::Defaults::standard().boolean("popoverShownOnce"));
    // The palette opens at the icon (above it, in the tray's bottom right corner), not
    // at the screen's corner where the icon stood before the tray host took it in.
    std::optional<Geometry> palette;
    for (const std::string& id : windows(*app))
        if (id != *icon && geometry(id).width >= 400) palette = geometry(id);
    ASSERT_TRUE(palette) << readFile(log);
    const Geometry at = geometry(*icon);
    EXPECT_GE(palette->y + palette->height, 900 - 24 - 40) << "above the bottom tray";
    EXPECT_GE(palette->x + palette->width, at.x - 40) << "beside the icon";
    // It opened by itself, with no key press of the user's to hand it the keyboard:
    // it takes the keyboard all the same, so Escape closes it.
    const std::string shown = shownWindow("tarvel drive palette");
    ASSERT_FALSE(shown.empty()) << readFile(log);
    EXPECT_TRUE(eventually(
        [&] { return runTool("xdotool getwindowfocus -f getwindowname").rfind("tarvel drive palette", 0) == 0; }, 20s))
        << "the one-time palette does not have the keyboard: " << runTool("xdotool getwindowfocus -f getwindowname");
    runTool("xdotool key --clearmodifiers Escape");
    EXPECT_TRUE(eventually([&] { return shownWindow("tarvel drive palette").empty(); }, 20s))
        << "Escape did not close the one-time palette";
}

TEST_F(ProgramTrayTest, TheIconShowsTheBadgeOfThePausedDrive) {
    app::Defaults::standard().set("onboarded", true);
    app::Defaults::standard().set("popoverShownOnce", true);
    // The icon as the program draws it for an idle drive, then for a paused one.
    std::vector<std::vector<uint32_t>> pictures;
    for (bool paused : {false, true}) {
        Settings::forAppGroup(Paths::bundleAppGroup()).setSyncPaused(paused);
        auto app = start({"--autostart"});
        const std::optional<std::string> icon = waitDocked(*app);
        ASSERT_TRUE(icon) << readFile(log);
        std::vector<uint32_t> picture;
        // Drawn once the tray host has painted the window it embeds.
        ASSERT_TRUE(eventually(
            [&] {
                picture = pixels(*icon);
                return !picture.empty() && std::any_of(picture.begin(), picture.end(),
                                                        [&](uint32_t p) { return p != picture.front(); });
            },
            20s));
        pictures.push_back(picture);
        ::kill(app->pid(), SIGTERM);
        ASSERT_TRUE(app->exitStatus().has_value()) << readFile(log);
    }
    ASSERT_EQ(pictures[0].size(), pictures[1].size());
    EXPECT_NE(pictures[0], pictures[1]) << "the paused drive's icon looks like the idle one";
}

}  // namespace
}  // namespace tarvel::testing
