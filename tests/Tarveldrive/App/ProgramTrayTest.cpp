// The real `tarveldrive` program in a private X session with a tray host (run by
// tests/desktop/with-xvfb.sh --tray with TD_TRAY_SESSION=1; skipped elsewhere): its
// icon docks in the tray host and, there being a tray, no window opens at a quiet
// start; the one-time popover after onboarding opens from the tray; the icon's
// picture follows the drive's state. Its click and its menu are rows of the table of
// controls (ProgramControlsTest.cpp).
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
    std::set<std::string> windows(const Program& app) const {
        std::set<std::string> ids;
        std::istringstream in(runTool("xdotool search --onlyvisible --pid " + std::to_string(app.pid())));
        for (std::string id; in >> id;) ids.insert(id);
        return ids;
    }

    // The icon: a small window of the program standing in the tray host's strip at
    // the bottom of the 900-pixel screen.
    std::optional<std::string> dockedIcon(const Program& app) const {
        for (const std::string& id : windows(app)) {
            const Geometry g = geometry(id);
            if (g.width > 0 && g.width <= 48 && g.height <= 48 && g.y >= 900 - 24 - 2) return id;
        }
        return std::nullopt;
    }

    // The icon once it docked; none when it never did or the program ended first.
    std::optional<std::string> waitDocked(Program& app) const {
        std::optional<std::string> icon;
        eventually([&] { return (icon = dockedIcon(app)).has_value() || !app.running(); }, std::chrono::seconds(30));
        return app.running() ? icon : std::nullopt;
    }

    std::filesystem::path log;
};

// The icon's click and its menu's entries are rows of the table of controls
// (ProgramControlsTest.cpp).
TEST_F(ProgramTrayTest, TheIconDocksAndAQuietStartShowsNothingElse) {
    app::Defaults::standard().set("onboarded", true);
    app::Defaults::standard().set("popoverShownOnce", true);
    auto app = start({"--autostart"});
    const std::optional<std::string> icon = waitDocked(*app);
    ASSERT_TRUE(icon) << readFile(log);
    // A quiet start with a tray host: the icon is the only thing on screen.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(windows(*app), std::set<std::string>{*icon}) << readFile(log);
    ::kill(app->pid(), SIGTERM);
    EXPECT_EQ(app->exitStatus(), std::optional<int>(0)) << readFile(log);
}

TEST_F(ProgramTrayTest, TheOneTimePopoverAfterOnboardingOpensFromTheTray) {
    app::Defaults::standard().set("onboarded", true);
    auto app = start({"--autostart"});
    ASSERT_TRUE(waitDocked(*app)) << readFile(log);
    EXPECT_TRUE(eventually([&] { return windows(*app).size() > 1; }, 20s)) << readFile(log);
    EXPECT_TRUE(app::Defaults::standard().boolean("popoverShownOnce"));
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
