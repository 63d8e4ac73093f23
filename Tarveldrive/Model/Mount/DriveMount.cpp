#include "Tarveldrive/Model/Mount/DriveMount.h"

#include "Tarveldrive/Model/Onboarding/ReadableError.h"
#include "Tarveldrive/Model/Runtime/AppLog.h"

#include <chrono>
#include <exception>
#include <utility>

namespace tarvel::app {

namespace {

// A forced unmount is checked this many times, this far apart (2 s in all).
constexpr int kForcedChecks = 20;
constexpr std::chrono::milliseconds kForcedCheckGap{100};

}  // namespace

DriveMount::DriveMount(MountControl& control, std::filesystem::path resource, MountPoint mountPoint, Post postToMain)
    : control_(control), resource_(std::move(resource)), mountPoint_(std::move(mountPoint)), post_(std::move(postToMain)) {}

std::optional<MountControl::Flags> DriveMount::isMounted() {
    const std::filesystem::path at = mountPoint();
    std::lock_guard lock(seenLock_);
    std::optional<MountControl::Flags> flags = control_.mountFlags(at);
    if (flags) {
        // Only a drive seen mounted can be seen to go: the line tells when that began.
        if (!seenMounted_) appLog().info("the drive is seen mounted");
        seenMounted_ = true;
        leftOff_ = false;
    } else if (seenMounted_) {
        seenMounted_ = false;
        // Gone while this application unmounts it: its own unmount, whoever's landed.
        if (!ownUnmount() && !control_.listed(at)) {
            leftOff_ = true;
            appLog().info("the drive was unmounted from outside");
        }
    }
    return flags;
}

bool DriveMount::leftOff() const {
    std::lock_guard lock(seenLock_);
    return leftOff_;
}

void DriveMount::mountDrive() {
    std::lock_guard lock(mountLock_);
    {
        std::lock_guard seen(seenLock_);
        leftOff_ = false;
    }
    if (isMounted()) return;
    if (keepUnmounted()) return;
    const std::filesystem::path at = mountPoint();
    control_.makeFolder(resource_);
    control_.prepareMountPoint(at);
    std::exception_ptr failure;
    try {
        control_.runFileSystem(resource_, at);
    } catch (...) {
        failure = std::current_exception();
    }
    // Seen mounted from here on, so an unmount from outside is told from one never made.
    if (!failure) (void)isMounted();
    afterMount();
    callHook(&Hooks::afterChange);
    if (failure) std::rethrow_exception(failure);
}

void DriveMount::afterMount() {
    if (!keepUnmounted() || !isMounted()) return;
    if (post_) post_([this] { (void)unmountDrive(false); });
}

bool DriveMount::unmountDrive(bool force) {
    const std::filesystem::path at = mountPoint();
    if (!control_.mountFlags(at)) return true;
    setOwnUnmount(true);
    // The guard lets go only once ownUnmount is set, so it cannot take hold again
    // between its release and the unmount command.
    callHook(&Hooks::beforeOwnUnmount);
    bool gone = control_.unmount(at, force);
    if (gone) {
        // Gone by this application's hand: no later answer takes it for someone else's.
        std::lock_guard seen(seenLock_);
        seenMounted_ = false;
    }
    if (!force) {
        setOwnUnmount(false);
    } else if (!gone) {
        for (int i = 0; i < kForcedChecks && control_.mountFlags(at); ++i) control_.pause(kForcedCheckGap);
        gone = !control_.mountFlags(at);
    }
    // Looked up now: the guard may have gone while the unmount ran (a quit that
    // ended the program first).
    callHook(&Hooks::afterChange);
    return gone;
}

std::optional<std::string> DriveMount::fixDrive(bool driveIdle) {
    if (!driveIdle || !unmountDrive(false)) return std::string(busyMessage);
    // The mount's failure is the one thing still in the way: say so rather than
    // report a drive that stayed down as fixed.
    try {
        mountDrive();
    } catch (const std::exception& e) {
        return readable(e);
    }
    return std::nullopt;
}

bool DriveMount::keepUnmounted() const {
    std::lock_guard lock(keepLock_);
    return keepUnmounted_;
}

void DriveMount::setKeepUnmounted(bool value) {
    std::lock_guard lock(keepLock_);
    keepUnmounted_ = value;
}

bool DriveMount::ownUnmount() const {
    std::lock_guard lock(ownLock_);
    return ownUnmount_;
}

void DriveMount::setOwnUnmount(bool value) {
    std::lock_guard lock(ownLock_);
    ownUnmount_ = value;
}

void DriveMount::setHooks(Hooks hooks) {
    std::unique_lock lock(hooksLock_);
    hooks_ = std::move(hooks);
}

void DriveMount::callHook(std::function<void()> Hooks::*hook) const {
    std::shared_lock lock(hooksLock_);
    if (hooks_.*hook) (hooks_.*hook)();
}

}  // namespace tarvel::app
