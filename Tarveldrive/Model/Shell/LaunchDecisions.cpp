#include "Tarveldrive/Model/Shell/LaunchDecisions.h"

namespace tarvel::app {

bool decideQuietLaunch(const std::optional<std::string>& build, const std::optional<std::string>& recordedBuild,
                       Duration uptime, bool autostart) {
    if (build != recordedBuild) return true;
    if (uptime < kQuietUptime) return true;
    return autostart;
}

FirstWindow firstWindow(const FirstWindowState& s) {
    if (!s.onboarded) return FirstWindow::onboarding;
    if (!s.popoverShownBefore) return FirstWindow::popover;
    if (s.showInTaskbar && !s.quietLaunch && !s.onboardingOpen && !s.settingsVisibleOrMinimised)
        return FirstWindow::settings;
    return FirstWindow::nothing;
}

}  // namespace tarvel::app
