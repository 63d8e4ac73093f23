#include "Tarveldrive/Model/Onboarding/AppWindows.h"

namespace tarvel::app {

AppWindows::AppWindows(Parts parts) : parts_(std::move(parts)) {}

bool AppWindows::showInDock() const {
    const auto v = parts_.defaults->suite().object("showInDock");
    return !(v && v->is_boolean()) || v->get<bool>();
}

bool AppWindows::noFocus() const {
    return parts_.defaults->boolean("noFocus");
}

void AppWindows::setShowInDock(bool shown) {
    parts_.defaults->set("showInDock", shown);
    if (shown) {
        parts_.host->setTaskbarEntry(true);
        return;
    }
    applyTaskbarRule();
}

void AppWindows::applyTaskbarRule() {
    if (showInDock()) return;
    if (onboardingOpen() || (settingsBuilt_ && parts_.host->settingsVisibleOrMinimised())) return;
    parts_.host->setTaskbarEntry(false);
}

void AppWindows::openSettings(const std::optional<std::string>& pane) {
    if (settingsBuilt_) {
        parts_.host->raiseSettings(pane, !noFocus());
        return;
    }
    settingsBuilt_ = true;
    parts_.host->buildSettings(pane.value_or("general"), !noFocus());
}

void AppWindows::settingsClosed() {
    applyTaskbarRule();
}

void AppWindows::showOnboarding(std::optional<OnboardingFlow::Step> step) {
    retired_.reset();
    if (flow_) {
        // Replaced: the window goes, the music plays on.
        parts_.host->closeOnboarding();
        retired_ = std::move(flow_);
    }
    flow_ = std::make_unique<OnboardingFlow>(*parts_.world, frame_, step.value_or(OnboardingFlow::Step::drive),
                                             parts_.defaults->boolean("onboardingMuted"));
    const bool takeFocus = !noFocus();
    if (takeFocus) parts_.host->setTaskbarEntry(true);
    parts_.host->openOnboarding(*flow_, takeFocus);
    playIntroMusic();
}

void AppWindows::closeOnboarding() {
    if (musicPlaying_) parts_.music->stop();
    musicPlaying_ = false;
    if (flow_) {
        parts_.host->closeOnboarding();
        retired_ = std::move(flow_);
    }
    applyTaskbarRule();
}

void AppWindows::playIntroMusic() {
    if (parts_.defaults->boolean("onboardingMuted") || musicPlaying_ || !parts_.music) return;
    musicPlaying_ = parts_.music->startLoop();
}

void AppWindows::setOnboardingMuted(bool muted) {
    parts_.defaults->set("onboardingMuted", muted);
    if (!muted) {
        playIntroMusic();
        return;
    }
    if (musicPlaying_) parts_.music->stop();
    musicPlaying_ = false;
}

void AppWindows::bringWindowsFront() {
    if (flow_) {
        parts_.host->raiseOnboarding(!noFocus());
        return;
    }
    if (settingsBuilt_ && parts_.host->settingsVisibleOrMinimised()) parts_.host->raiseSettings(std::nullopt, true);
}

}  // namespace tarvel::app
