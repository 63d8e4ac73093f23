// What the onboarding and its readiness guide ask of the running program: the
// settings window, whether and how the drive may be mounted, and hearing that the
// onboarding window has gone. The program implements all of it; the tests' fakes
// implement the same interface. Main thread only, except `mountDrive`.
#pragma once

#include <optional>
#include <string>

namespace tarvel::app {

class OnboardingProgram {
public:
    virtual ~OnboardingProgram() = default;
    // Builds or raises the settings window, on `pane` when given.
    virtual void openSettings(const std::optional<std::string>& pane) = 0;
    virtual bool settingsVisibleOrMinimised() = 0;
    // Whether a mount may be tried now (a cloud connected, no update installing, the
    // model ready to mount).
    virtual bool mayMount() = 0;
    // Mounts the drive; blocks, throws on failure. Called on a background thread.
    virtual void mountDrive() = 0;
    // The onboarding window has gone (closed, Escape, or left for the settings).
    virtual void onboardingClosed() = 0;
};

}  // namespace tarvel::app
