// The eject guard: keeps the drive from being unmounted while files on it have not
// finished uploading or are still being saved into it.
//
// While uploads + unsaved > 0 and the application is not unmounting the drive itself,
// the guard holds a descriptor open on the mount root, so a plain unmount by anyone
// (fusermount3 -u, a file manager's eject) fails busy and the system reports it. The
// application's own unmounts go through: DriveMount sets ownUnmount and the guard
// lets go before the unmount command runs. Pending changes alone never hold the drive.
//
// The refusal text is shown as a desktop notification when the guard sees that the
// drive was detached lazily (a forced eject) while it held it: the guard then lets
// go so the detach completes, and the uploads carry on when the drive is back. It
// looks on every publishPending (the model publishes every few seconds) and on check().
//
// Thread-safe. publishPending only stores and hands the hold work to the executor
// given at construction (the guard's queue); holding the root may block while the
// drive's daemon answers, so that executor should be background work. Hold work is
// serialised by the guard's hold lock whatever the executor; the pending record has
// its own lock, held only to copy it, and DriveMount's flags are read one at a time.
#pragma once

#include "Tarveldrive/Model/Mount/DriveMount.h"
#include "Tarveldrive/Model/Ports/MountControl.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace tarvel::app {

class EjectGuard {
public:
    // The pending work shown in a refusal.
    struct Pending {
        std::int64_t uploads = 0;   // in-flight uploads of all clouds
        std::int64_t unsaved = 0;   // files still being saved into the drive
        std::int64_t changes = 0;   // changes not yet in the clouds
        std::string changesCloud;   // the name to show with `changes`: a cloud's, or "your clouds"
        friend bool operator==(const Pending&, const Pending&) = default;
    };

    // Shows a desktop notification with the given text.
    using Notifier = std::function<void(const std::string& text)>;
    // Runs a function later, off the main thread; empty runs it inline.
    using Executor = std::function<void(std::function<void()>)>;

    // REQUIRES: `drive` and `control` outlive the guard; work handed to `executor` has
    // run by the time the guard is destroyed.
    EjectGuard(DriveMount& drive, MountControl& control, Notifier notify, Executor executor = {});
    // Stops following the drive and lets go of it.
    ~EjectGuard();
    EjectGuard(const EjectGuard&) = delete;
    EjectGuard& operator=(const EjectGuard&) = delete;

    // Follows the drive's mounts and own unmounts. Safe to call more than once; only
    // the first call does anything.
    void install();
    bool installed() const;

    // Stores all four fields in one locked step, then reconsiders the hold (through
    // the executor, and only when there is work to hold or a hold to let go; while a
    // hold work waits to start, it serves the later records too).
    void publishPending(Pending pending);
    Pending pending() const;

    // Whether an unmount of the drive would be refused now: uploads + unsaved > 0 and
    // no own unmount under way.
    bool refuses() const;

    // Brings the hold in line now, on the calling thread: holds while refuses(),
    // lets go otherwise, and notifies once when a held drive was detached. Blocks.
    void check();
    // Whether the guard holds the mount root now.
    bool holding() const;

    // The refusal text for `pending` (a refusal needs uploads + unsaved > 0).
    static std::string refusalMessage(const Pending& pending);
    // Whether uploads + unsaved > 0 (without overflow, whatever the counts).
    static bool holdsWork(const Pending& pending);

private:
    void release();
    void schedule();

    DriveMount& drive_;
    MountControl& control_;
    Notifier notify_;
    Executor executor_;

    mutable std::mutex pendingLock_;
    Pending pending_;

    mutable std::mutex installLock_;
    bool installed_ = false;

    // A hold work is queued with the executor and has not started.
    std::atomic<bool> checkQueued_{false};

    mutable std::mutex holdLock_;
    // Written under holdLock_; read without it, so publishing never waits for a hold
    // under way.
    std::atomic<bool> holding_{false};
};

}  // namespace tarvel::app
