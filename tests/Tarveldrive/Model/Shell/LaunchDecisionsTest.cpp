#include "Tarveldrive/Model/Shell/LaunchDecisions.h"

#include <gtest/gtest.h>

namespace tarvel::app {
namespace {
using namespace std::chrono_literals;
using Build = std::optional<std::string>;

TEST(QuietLaunch, DecisionTable) {
    struct Case {
        const char* name;
        Build build, recorded;
        Duration uptime;
        bool autostart;
        bool quiet;
    } cases[] = {
        {"first launch ever", "7", std::nullopt, 3600s, false, true},
        {"updated build", "8", "7", 3600s, false, true},
        {"build unknown now", std::nullopt, "7", 3600s, false, true},
        {"same build, long up, opened by hand", "7", "7", 3600s, false, false},
        {"neither build known", std::nullopt, std::nullopt, 3600s, false, false},
        {"just after boot", "7", "7", 179s, false, true},
        {"exactly 180 s up", "7", "7", 180s, false, false},
        {"autostart entry", "7", "7", 3600s, true, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decideQuietLaunch(c.build, c.recorded, c.uptime, c.autostart), c.quiet) << c.name;
}

TEST(FirstWindowTest, DecisionTable) {
    struct Case {
        FirstWindowState state;
        FirstWindow window;
    } cases[] = {
        {{false, false, true, false, false, false}, FirstWindow::onboarding},
        {{false, true, false, true, true, true}, FirstWindow::onboarding},
        {{true, false, true, false, false, false}, FirstWindow::popover},
        {{true, false, false, true, false, false}, FirstWindow::popover},
        {{true, true, true, false, false, false}, FirstWindow::settings},
        {{true, true, false, false, false, false}, FirstWindow::nothing},  // not in the taskbar
        {{true, true, true, true, false, false}, FirstWindow::nothing},    // quiet
        {{true, true, true, false, true, false}, FirstWindow::nothing},    // onboarding open
        {{true, true, true, false, false, true}, FirstWindow::nothing},    // settings already there (or minimised)
    };
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(firstWindow(cases[i].state), cases[i].window) << i;
}

}  // namespace
}  // namespace tarvel::app
