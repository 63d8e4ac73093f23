// The application's two windows and its presence on the desktop: the full-screen
// onboarding (one at a time, on the primary screen), the settings window (built once,
// kept for the life of the process, closing only hides it), the taskbar entry (shown
// while "showInDock" is true, or while either window is on screen), the looped intro
// music of the onboarding, and bringing the windows forward.
//
// "noFocus" (false when missing) makes a newly built window come to the front without
// taking the focus. "onboardingMuted" keeps the music off. A second showOnboarding
// replaces the window but neither doubles nor restarts the music.
//
// The windows themselves are the views' (WindowHost); the music is the desktop's
// (MusicPlayer). Confined to the main queue.
#pragma once

#include "Tarveldrive/Model/Onboarding/OnboardingFlow.h"
#include "Tarveldrive/Model/Runtime/Defaults.h"

#include <memory>
#include <optional>
#include <string>

namespace tarvel::app {

// Port: the windows as the views build them.
class WindowHost {
public:
    virtual ~WindowHost() = default;
    // A full-screen window over the primary screen showing `flow`'s pages; Escape in
    // it calls the flow's close. `takeFocus` false: in front, without the focus.
    virtual void openOnboarding(OnboardingFlow& flow, bool takeFocus) = 0;
    virtual void closeOnboarding() = 0;
    virtual void raiseOnboarding(bool takeFocus) = 0;
    // Builds the settings window (720 × 500, not resizable, centred) on `pane`.
    virtual void buildSettings(const std::string& pane, bool takeFocus) = 0;
    // Switches the built window to `pane` when given, and raises it.
    virtual void raiseSettings(const std::optional<std::string>& pane, bool takeFocus) = 0;
    virtual bool settingsVisibleOrMinimised() const = 0;
    // Whether the application has a taskbar entry.
    virtual void setTaskbarEntry(bool shown) = 0;
};

// Port: the intro music.
class MusicPlayer {
public:
    virtual ~MusicPlayer() = default;
    // Plays the looped intro music; false when there is nothing to play (silent).
    virtual bool startLoop() = 0;
    virtual void stop() = 0;
};

class AppWindows {
public:
    struct Parts {
        Defaults* defaults = nullptr;
        WindowHost* host = nullptr;
        MusicPlayer* music = nullptr;
        // The pages' reach into the application (analytics, theme, clouds); the
        // windows are their frame (closing, settings, music).
        OnboardingFlow::World* world = nullptr;
    };

    // REQUIRES: every part set, each outliving the windows.
    explicit AppWindows(Parts parts);

    bool showInDock() const;
    void setShowInDock(bool shown);
    bool noFocus() const;

    void openSettings(const std::optional<std::string>& pane = std::nullopt);
    // The user closed the settings window (it stays built).
    void settingsClosed();
    bool settingsBuilt() const { return settingsBuilt_; }

    void showOnboarding(std::optional<OnboardingFlow::Step> step = std::nullopt);
    void closeOnboarding();
    bool onboardingOpen() const { return flow_ != nullptr; }
    OnboardingFlow* onboarding() const { return flow_.get(); }

    void playIntroMusic();
    void setOnboardingMuted(bool muted);
    bool musicPlaying() const { return musicPlaying_; }

    void bringWindowsFront();

private:
    void applyTaskbarRule();

    struct FlowFrame final : OnboardingFlow::Frame {
        AppWindows& windows;
        explicit FlowFrame(AppWindows& w) : windows(w) {}
        void openSettings(const std::string& pane) override { windows.openSettings(pane); }
        void closeOnboarding() override { windows.closeOnboarding(); }
        void setOnboardingMuted(bool muted) override { windows.setOnboardingMuted(muted); }
    };

    Parts parts_;
    FlowFrame frame_{*this};
    std::unique_ptr<OnboardingFlow> flow_;
    // Flows replaced or closed, kept until the next call: a close arrives from inside
    // the flow's own button handler.
    std::unique_ptr<OnboardingFlow> retired_;
    bool settingsBuilt_ = false;
    bool musicPlaying_ = false;
};

}  // namespace tarvel::app
