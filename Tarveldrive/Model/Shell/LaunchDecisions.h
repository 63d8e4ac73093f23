// The start-up's two decisions: whether this launch is quiet (it then opens no
// settings window) and which window the user sees first. Pure functions.
#pragma once

#include "Tarveldrive/Model/Runtime/Clock.h"

#include <chrono>
#include <optional>
#include <string>

namespace tarvel::app {

// A system that has been up for less than this is still logging in: quiet.
inline constexpr Duration kQuietUptime = std::chrono::seconds(180);

// Quiet when the build differs from the one recorded at the last launch (a first
// launch or an update), when the system started less than 180 s ago, or when the
// session's autostart entry launched the program ("--autostart").
bool decideQuietLaunch(const std::optional<std::string>& build, const std::optional<std::string>& recordedBuild,
                       Duration uptime, bool autostart);

enum class FirstWindow { onboarding, popover, settings, nothing };

struct FirstWindowState {
    bool onboarded = false;
    bool popoverShownBefore = false;
    bool showInTaskbar = true;  // "showInDock"
    bool quietLaunch = false;
    bool onboardingOpen = false;
    bool settingsVisibleOrMinimised = false;
};

FirstWindow firstWindow(const FirstWindowState& state);

}  // namespace tarvel::app
