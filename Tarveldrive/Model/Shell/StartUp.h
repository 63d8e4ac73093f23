// The start-up sequence, run at most once per process when this copy is to run. The
// order is fixed: the build is recorded, fonts and the eject guard come first; the
// model starts only after the tray item, the pills, the palette, the hot keys and the
// instance channel exist; the launch is reported after the model has started and
// before earlier crash reports are sent; the first window is chosen last. Four seconds
// later the tutorial offers what is new.
//
// The steps themselves belong to other parts of the application and reach it through
// `StartUpSteps`, so the order and the first-window decision are tested here with a
// recording fake. Main thread only.
#pragma once

#include "Tarveldrive/Model/Runtime/Clock.h"
#include "Tarveldrive/Model/Runtime/Defaults.h"
#include "Tarveldrive/Model/Shell/LaunchDecisions.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace tarvel::app {

class StartUpSteps {
public:
    virtual ~StartUpSteps() = default;
    virtual void registerFonts() = 0;
    virtual void installEjectGuard() = 0;
    virtual void makeHud() = 0;
    virtual void makeStatusItem() = 0;
    virtual void wireUploadPill() = 0;          // the model's active-uploads handler
    virtual void applyTheme() = 0;
    virtual void wirePalette() = 0;
    virtual void registerHotKeys(bool searchKey) = 0;
    virtual void wirePopover() = 0;             // the popover (the model reaches it through its port)
    virtual void listenForLaunches() = 0;       // the instance channel (file-manager verbs, URLs)
    virtual void startModel() = 0;
    virtual void trackLaunch() = 0;
    virtual void sendCrashReports() = 0;
    virtual bool searchHotkeyEnabled() = 0;
    // True when no cloud has been set up: a cloud without a store, or whose store has
    // an account row or cannot be read, makes it false (an empty list gives true).
    virtual bool nothingSetUp() = 0;
    virtual bool anyCloudConnected() = 0;
    // Marks the model onboarded (its setter registers the login item and reports it).
    virtual void setOnboarded() = 0;
    virtual void startJobs() = 0;
    virtual void openSettings(const std::optional<std::string>& pane) = 0;
    virtual void showOnboarding() = 0;
    virtual void showPopoverOnce() = 0;
    virtual bool onboardingOpen() = 0;
    virtual bool settingsVisibleOrMinimised() = 0;
    virtual bool showInTaskbar() = 0;
    virtual void offerNewLessons(bool launching) = 0;
};

class StartUp {
public:
    static constexpr Duration kLessonDelay = std::chrono::seconds(4);

    // `after` runs work later on the main thread. `build` is this program's build.
    StartUp(StartUpSteps& steps, Defaults defaults, std::function<void(Duration, std::function<void()>)> after,
            std::optional<std::string> build);

    // Whether this launch is quiet; call before run (the hand-over runs in between).
    bool decideQuietLaunch(Duration uptime, bool autostart);
    // The sequence; a second call does nothing.
    void run();

    bool launched() const { return launched_; }
    bool quietLaunch() const { return quiet_; }

private:
    StartUpSteps& steps_;
    Defaults defaults_;
    std::function<void(Duration, std::function<void()>)> after_;
    std::optional<std::string> build_;
    bool launched_ = false;
    bool quiet_ = false;
};

}  // namespace tarvel::app
