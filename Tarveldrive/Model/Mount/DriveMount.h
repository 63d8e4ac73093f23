// Mount control of the drive: whether it is mounted, mounting it, unmounting it
// normally or by force, and the settings window's fix (take it down, mount it again).
//
// One instance per process (the application model owns it). Every operation except
// the flag accessors blocks (process runs, polls of up to 2 s): call them from
// background work, never from the main thread. isMounted and unmountDrive take no
// lock and may run on any thread; mountDrive holds the mount lock for its whole run,
// so concurrent callers are serialised and a later one finds the drive mounted. The
// mount tool has a time limit (the port's), so the lock is never held for good.
// Each flag has its own lock, held only to read or write it.
#pragma once

#include "Tarveldrive/Model/Ports/MountControl.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <string>

namespace tarvel::app {

class DriveMount {
public:
    // Runs a function on the main thread, later (the model's main queue).
    using Post = std::function<void(std::function<void()>)>;
    // Where the drive is mounted, asked each time (the setting may change it).
    using MountPoint = std::function<std::filesystem::path()>;

    // The text fixDrive returns while something on the drive is busy.
    static constexpr const char* busyMessage = "something on the drive is still open or saving. try again in a moment.";

    // `resource` is the folder handed to the file system (Paths::fsResourceDir()).
    DriveMount(MountControl& control, std::filesystem::path resource, MountPoint mountPoint, Post postToMain);
    DriveMount(const DriveMount&) = delete;
    DriveMount& operator=(const DriveMount&) = delete;

    std::filesystem::path mountPoint() const { return mountPoint_(); }
    const std::filesystem::path& resource() const { return resource_; }

    // The flags of the drive's live mount, or none when it is not mounted (a mount of
    // another type at the mount point, the drive mounted elsewhere, or a dead mount).
    // Each answer also updates leftOff.
    std::optional<MountControl::Flags> isMounted();

    // Whether the drive, once seen mounted, was then unmounted by someone else
    // (fusermount3 -u, a file manager's eject): its mount left the table while this
    // application was not unmounting it. The user turned it off, so the job loop
    // leaves it off; the next mountDrive (turning it on) clears this. A dead mount
    // (the daemon gone, the entry still listed) does not count: that one is mounted
    // again.
    bool leftOff() const;

    // Mounts the drive unless it is mounted already or keepUnmounted is set: makes the
    // resource folder and the mount point, runs the file system, then afterMount
    // (also when the run failed). Throws the first failure (MountError or
    // std::filesystem::filesystem_error); a failure before the run skips afterMount.
    void mountDrive();

    // After a mount attempt: when keepUnmounted is set and the drive is mounted, posts
    // an unmount without force to the main thread (its result ignored), so a mount
    // that lands after the quit or an update began is taken down again.
    void afterMount();

    // Unmounts the drive; true when it is not mounted afterwards. Not mounted: true at
    // once, ownUnmount untouched. Otherwise ownUnmount is set (and the eject guard lets
    // go of the drive) before the unmount. Plain: ownUnmount is cleared at the end,
    // false when the unmount was refused (something open). Forced: when the unmount
    // command fails, checks the table up to 20 times 0.1 s apart and returns whether
    // one more check finds the drive gone; ownUnmount stays set either way.
    bool unmountDrive(bool force);

    // The fix: when the drive is not idle (`driveIdle` false: a file is being saved or
    // an upload is uploading or committing) or a plain unmount is refused, returns
    // busyMessage and leaves the drive as it is. Otherwise mounts again and returns
    // nothing, or the mount's error text when mounting failed.
    std::optional<std::string> fixDrive(bool driveIdle);

    // Set by the quit flow and an update install; while set the drive is not mounted.
    bool keepUnmounted() const;
    void setKeepUnmounted(bool value);
    // Set while the application unmounts the drive itself; the eject guard lets every
    // unmount through while it is set.
    bool ownUnmount() const;

    // How the eject guard follows this mount control (set once by EjectGuard::install):
    // `beforeOwnUnmount` runs after ownUnmount is set and before the unmount command,
    // `afterChange` after every mount attempt and every unmount. Both run on the
    // calling thread of mountDrive or unmountDrive. Each is looked up when it is due,
    // and setHooks waits for a hook that is running: once it returns, the old hooks
    // are never called again (an unmount still running then calls none).
    struct Hooks {
        std::function<void()> beforeOwnUnmount;
        std::function<void()> afterChange;
    };
    void setHooks(Hooks hooks);

private:
    void setOwnUnmount(bool value);
    void callHook(std::function<void()> Hooks::*hook) const;

    MountControl& control_;
    std::filesystem::path resource_;
    MountPoint mountPoint_;
    Post post_;

    std::mutex mountLock_;
    mutable std::mutex keepLock_;
    bool keepUnmounted_ = false;
    mutable std::mutex ownLock_;
    bool ownUnmount_ = false;
    // What the last answer of isMounted saw; held while one answer is read, so two
    // answers never cross.
    mutable std::mutex seenLock_;
    bool seenMounted_ = false;
    bool leftOff_ = false;
    // Shared while a hook runs, so hooks on two threads never wait for each other.
    mutable std::shared_mutex hooksLock_;
    Hooks hooks_;
};

}  // namespace tarvel::app
