#include "Tarveldrive/Model/Mount/EjectGuard.h"

#include <utility>

namespace tarvel::app {

EjectGuard::EjectGuard(DriveMount& drive, MountControl& control, Notifier notify, Executor executor)
    : drive_(drive), control_(control), notify_(std::move(notify)), executor_(std::move(executor)) {}

EjectGuard::~EjectGuard() {
    if (installed()) drive_.setHooks({});
    release();
}

void EjectGuard::install() {
    {
        std::lock_guard lock(installLock_);
        if (installed_) return;
        installed_ = true;
    }
    drive_.setHooks({.beforeOwnUnmount = [this] { release(); }, .afterChange = [this] { check(); }});
}

bool EjectGuard::installed() const {
    std::lock_guard lock(installLock_);
    return installed_;
}

void EjectGuard::publishPending(Pending pending) {
    const bool work = holdsWork(pending);
    {
        std::lock_guard lock(pendingLock_);
        pending_ = std::move(pending);
    }
    if (!installed()) return;
    // Nothing to hold and nothing held: the hold work would change nothing, and the
    // model publishes every few seconds while idle. A hold work already queued reads
    // the record when it runs, so it sees this one.
    if (!work && !holding()) return;
    if (!executor_) {
        check();
        return;
    }
    // One hold work waiting is enough: the clouds publish one after another.
    if (checkQueued_.exchange(true)) return;
    executor_([this] {
        checkQueued_.store(false);
        check();
    });
}

EjectGuard::Pending EjectGuard::pending() const {
    std::lock_guard lock(pendingLock_);
    return pending_;
}

bool EjectGuard::refuses() const {
    if (!holdsWork(pending())) return false;
    return !drive_.ownUnmount();
}

void EjectGuard::check() {
    std::string detachedText;
    {
        std::lock_guard lock(holdLock_);
        if (holding_ && control_.heldRootDetached()) {
            // Someone detached the drive lazily while it was held: let the detach
            // complete (as a forced eject does) and tell them what is left.
            control_.releaseRoot();
            holding_ = false;
            if (!drive_.ownUnmount()) {
                const Pending p = pending();
                if (holdsWork(p)) detachedText = refusalMessage(p);
            }
        } else if (refuses()) {
            holding_ = control_.holdRoot(drive_.mountPoint());
        } else if (holding_) {
            control_.releaseRoot();
            holding_ = false;
        }
    }
    if (!detachedText.empty() && notify_) notify_(detachedText);
}

bool EjectGuard::holding() const { return holding_.load(); }

void EjectGuard::release() {
    std::lock_guard lock(holdLock_);
    if (!holding_) return;
    control_.releaseRoot();
    holding_ = false;
}

bool EjectGuard::holdsWork(const Pending& p) {
    return static_cast<__int128>(p.uploads) + static_cast<__int128>(p.unsaved) > 0;
}

std::string EjectGuard::refusalMessage(const Pending& p) {
    std::string text = "Tarvel Drive is in use: ";
    if (p.unsaved < 1) {
        text += std::to_string(p.uploads) + " file" + (p.uploads == 1 ? " hasn't" : "s haven't") +
                " finished uploading. Wait, cancel in "
                "Tarvel Drive (Ctrl+Alt+F), or Force Eject: uploading carries on when the drive is back.";
    } else {
        text += std::to_string(p.unsaved) + " file" + (p.unsaved == 1 ? " is" : "s are") +
                " still being saved to it. Wait a moment and try again.";
    }
    if (p.changes >= 1) {
        text += " " + std::to_string(p.changes) + " change" + (p.changes == 1 ? "" : "s") + " will reach " +
                p.changesCloud + " next time the drive is on.";
    }
    return text;
}

}  // namespace tarvel::app
