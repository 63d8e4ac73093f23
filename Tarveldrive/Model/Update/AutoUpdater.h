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

    // What the delegate asks of the running program, implemented whole. Main thread.
    class Program {
    public:
        virtual ~Program() = default;
        // Runs `work` once on the main thread after `delay`; the answer stops it.
        virtual Cancel afterCancellable(Duration delay, std::function<void()> work) = 0;
        virtual bool quitting() = 0;
        virtual void setKeepUnmounted(bool keep) = 0;
        virtual void setQuitConfirmed(bool confirmed) = 0;
        // No file being saved (rescanned first) and no upload uploading or committing.
        virtual Task<bool> driveIdle() = 0;
        // Unmounts without force in the background; `done` gets whether it worked,
        // on the main thread.
        virtual void unmountPlain(std::function<void(bool unmounted)> done) = 0;
        virtual bool isMounted() = 0;
        // Rescans the files still being saved into the drive.
        virtual Task<void> refreshUnsavedEdits() = 0;
        // After the rescan: files being saved, or uploads still to finish.
        virtual bool workToFinish() = 0;
        virtual void askQuit() = 0;  // the palette's quit question, no anchor
        virtual bool readyToMount() = 0;
        virtual void mountInBackground() = 0;
        virtual void track(const std::string& event) = 0;
    };

    // REQUIRES: `updater` and `program` outlive the delegate.
    AutoUpdater(Updater& updater, Program& program);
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
    Program& program_;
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
