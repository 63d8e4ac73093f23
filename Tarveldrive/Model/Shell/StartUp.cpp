#include "Tarveldrive/Model/Shell/StartUp.h"

namespace tarvel::app {

StartUp::StartUp(StartUpSteps& steps, Defaults defaults, std::function<void(Duration, std::function<void()>)> after,
                 std::optional<std::string> build)
    : steps_(steps), defaults_(std::move(defaults)), after_(std::move(after)), build_(std::move(build)) {}

bool StartUp::decideQuietLaunch(Duration uptime, bool autostart) {
    std::optional<std::string> recorded;
    if (auto text = defaults_.suite().string("lastLaunchedVersion")) recorded = *text;
    quiet_ = app::decideQuietLaunch(build_, recorded, uptime, autostart);
    return quiet_;
}

void StartUp::run() {
    if (launched_) return;
    launched_ = true;
    if (build_) defaults_.set("lastLaunchedVersion", *build_);
    else defaults_.remove("lastLaunchedVersion");
    steps_.registerFonts();
    steps_.installEjectGuard();
    steps_.makeHud();
    steps_.makeStatusItem();
    steps_.wireUploadPill();
    steps_.applyTheme();
    steps_.wirePalette();
    steps_.registerHotKeys(steps_.searchHotkeyEnabled());
    steps_.wirePopover();
    steps_.listenForLaunches();
    steps_.startModel();
    steps_.trackLaunch();
    steps_.sendCrashReports();

    if (steps_.nothingSetUp() || !defaults_.boolean("onboarded")) defaults_.set("setupInSettings", true);
    if (!defaults_.boolean("onboarded") && steps_.anyCloudConnected()) {
        // Set up before the onboarded flag existed: carry it over.
        steps_.setOnboarded();
        steps_.startJobs();
        steps_.openSettings("general");
    }
    if (!defaults_.boolean("onboarded")) steps_.showOnboarding();
    const bool popoverShownBefore = defaults_.boolean("popoverShownOnce");
    if (defaults_.boolean("onboarded")) steps_.showPopoverOnce();
    after_(kLessonDelay, [this, popoverShownBefore] { steps_.offerNewLessons(popoverShownBefore); });

    FirstWindowState state;
    state.onboarded = defaults_.boolean("onboarded");
    state.popoverShownBefore = popoverShownBefore;
    state.showInTaskbar = steps_.showInTaskbar();
    state.quietLaunch = quiet_;
    state.onboardingOpen = steps_.onboardingOpen();
    state.settingsVisibleOrMinimised = steps_.settingsVisibleOrMinimised();
    if (firstWindow(state) == FirstWindow::settings) steps_.openSettings(std::nullopt);
}

}  // namespace tarvel::app
