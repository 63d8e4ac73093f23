// Holds a ready update until the drive is idle. An update installs only when no file
// is being saved and no upload runs, after the drive has been unmounted; a busy drive
// is tried again every 60 s. A relaunch after an install is held back while work is
// pending (the palette asks the user, and every 30 s the drive is checked again).
// The idle tests rescan the unsaved edits first, so they answer after a main-thread
// turn; a relaunch is therefore always held at first and let go at once when the
// rescan finds nothing to finish. If
// the relaunch has not come 600 s after an install began, the drive is mounted again.
//
// Main thread only: the updater calls its delegate there, the timers run there, and
// the unmount's result comes back there.
#pragma once

#include "Tarveldrive/Model/Ports/Updater.h"
#include "Tarveldrive/Model/Runtime/Clock.h"
#include "Tarveldrive/Model/Runtime/Task.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarvel::app {

class AutoUpdater final : public Updater::Delegate {
public:
    static constexpr Duration kInstallRetry = std::chrono::seconds(60);
    static constexpr Duration kRelaunchRetry = std::chrono::seconds(30);
    static constexpr Duration kRelaunchFallback = std::chrono::seconds(600);

    // Stops a scheduled run; calling it after the run (or twice) does nothing.
    using Cancel = std::function<void()>;

    struct Hooks {
        std::function<Cancel(Duration, std::function<void()>)> after;  // one run on the main thread, later
        std::function<bool()> quitting;
        std::function<void(bool)> setKeepUnmounted;
        std::function<void(bool)> setQuitConfirmed;
        // No file being saved (rescanned first) and no upload uploading or committing.
        std::function<Task<bool>()> driveIdle;
        // Unmounts without force in the background; `done` gets whether it worked,
        // on the main thread.
        std::function<void(std::function<void(bool unmounted)> done)> unmount;
        std::function<bool()> isMounted;
        // Rescans the files still being saved into the drive.
        std::function<Task<void>()> refreshUnsavedEdits;
        // After the rescan: files being saved, or uploads still to finish.
        std::function<bool()> workToFinish;
        std::function<void()> askQuit;  // the palette's quit question, no anchor
        std::function<bool()> readyToMount;
        std::function<void()> mountInBackground;
        std::function<void(const std::string&)> track;
        std::function<void(const std::string&)> logInfo;
        std::function<void(const std::string&)> logError;
    };

    AutoUpdater(Updater& updater, Hooks hooks);
    ~AutoUpdater() override;

    void willInstallOnQuit(const std::string& version, std::function<void()> install) override;
    void willRelaunch() override;
    bool shouldPostponeRelaunch(std::function<void()> resume) override;
    void installAborted() override;

    void installWhenIdle();
    // The postponed relaunch's handler (or none), taken out; its retries stop.
    std::function<void()> takeRelaunch();

    bool installing() const { return installing_; }
    bool waitingToInstall() const { return static_cast<bool>(install_); }

private:
    Task<void> installIfIdle();
    Task<void> firstRelaunchLook();
    Task<void> relaunchLook();
    void relaunchFallback();
    void scheduleInstallRetry();
    void scheduleRelaunchRetry();
    static void stop(Cancel& timer);

    Updater& updater_;
    Hooks hooks_;
    std::function<void()> install_;
    bool installing_ = false;
    bool unmounting_ = false;
    Cancel retry_;
    std::function<void()> relaunch_;
    Cancel relaunchRetry_;
    Cancel fallback_;
    // The idle tests outlive nothing: one that ends after the delegate finds it gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tarvel::app
