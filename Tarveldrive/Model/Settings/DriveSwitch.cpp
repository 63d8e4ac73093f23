#include "Tarveldrive/Model/Settings/DriveSwitch.h"

#include "Tarveldrive/Model/Onboarding/ReadableError.h"
#include "Tarveldrive/Model/Runtime/AppLog.h"
#include "Tarveldrive/Model/Settings/DriveErrorText.h"
#include "Tarveldrive/Model/Texts/PlatformTexts.h"

#include <sys/statvfs.h>

namespace tarvel::app {

namespace {

void logShown(bool on) { appLog().info("the drive shows as {}", pub(std::string(on ? "on" : "off"))); }

}  // namespace

DriveSwitch::DriveSwitch(MainQueue& queue, Background& background, Defaults defaults,
                         std::shared_ptr<Program> program)
    : queue_(queue), background_(background), defaults_(std::move(defaults)), program_(std::move(program)) {
    const bool mounted = program_->mountedNow();
    driveOn.set(mounted);
    logShown(mounted);
}

DriveSwitch::~DriveSwitch() {
    *alive_ = false;
    stop();
}

void DriveSwitch::watchDrive() {
    if (watching_) return;
    watching_ = true;
    pass();
}

void DriveSwitch::stop() {
    watching_ = false;
    if (timer_) queue_.cancel(*timer_);
    timer_.reset();
}

void DriveSwitch::pass() {
    timer_.reset();
    if (!watching_) return;
    std::weak_ptr<bool> alive = alive_;
    auto read = [program = program_] { return program->mountFlags(); };
    background_.run(read, [this, alive](Result<std::optional<MountControl::Flags>> result) {
        if (alive.expired() || !watching_) return;
        try {
            readFlags(result.get());
        } catch (const std::exception& e) {
            appLog().error("the mount table could not be read: {}", why(e.what()));
        }
        timer_ = queue_.postAfter(watchInterval, [this, alive] {
            if (!alive.expired()) pass();
        });
    });
}

void DriveSwitch::readFlags(std::optional<MountControl::Flags> flags) {
    const bool mounted = flags.has_value();
    if (mounted && !driveOn.get()) {
        driveError.set(std::nullopt);
        if (!defaults_.boolean(enabledSentKey)) {
            defaults_.set(enabledSentKey, true);
            program_->track("drive_enabled");
        }
    }
    const bool changed = mounted != driveOn.get();
    driveOn.set(mounted);
    noExec.set(mounted && (*flags & ST_NOEXEC) != 0);
    if (changed) logShown(mounted);
}

void DriveSwitch::turnDriveOn() {
    if (mounting.get()) return;
    if (!program_->readyToMount()) {
        driveError.set("choose your encryption first.");
        return;
    }
    mounting.set(true);
    start(runTurnOn());
}

Task<void> DriveSwitch::runTurnOn() {
    std::weak_ptr<bool> alive = alive_;
    Background& background = background_;
    std::shared_ptr<Program> program = program_;
    std::optional<std::string> failure;
    auto mount = [program] { program->mountDrive(); };
    try {
        co_await background.run(mount);
    } catch (const std::exception& e) {
        failure = readable(e);
    }
    if (alive.expired()) co_return;
    // Whether the drive is there now, and what the system lacks when it is not.
    auto afterwards = [program] {
        std::pair<bool, std::optional<FuseReadiness>> seen{program->mountFlags().has_value(), std::nullopt};
        if (!seen.first) seen.second = program->probe();
        return seen;
    };
    std::pair<bool, std::optional<FuseReadiness>> seen{false, std::nullopt};
    try {
        seen = co_await background.run(afterwards);
    } catch (const std::exception& e) {
        appLog().error("the drive's state after a mount could not be read: {}", why(e.what()));
    }
    if (alive.expired()) co_return;
    bool guide = false;
    if (failure) {
        DriveFailureText text = driveErrorText(*failure, program_->toolPath(), seen.second);
        driveError.set(text.line);
        guide = text.openGuide;
    } else {
        driveError.set(std::nullopt);
        // A mount that returned without the drive appearing: the guide shows why.
        guide = !seen.first;
    }
    if (guide && !seen.first && !program_->updaterInstalling()) program_->showGuide();
    mounting.set(false);
}

void DriveSwitch::fix() {
    if (fixing.get()) return;
    fixing.set(true);
    start(runFix());
}

Task<void> DriveSwitch::runFix() {
    std::weak_ptr<bool> alive = alive_;
    std::optional<std::string> sentence;
    try {
        const bool idle = co_await program_->driveIdle();
        if (alive.expired()) co_return;
        auto work = [program = program_, idle] { return program->remount(idle); };
        sentence = co_await background_.run(work);
    } catch (const std::exception& e) {
        sentence = "couldn't mount it again: " + readable(e);
    }
    if (alive.expired()) co_return;
    fixMessage.set(sentence);
    fixing.set(false);
}

std::string DriveSwitch::detail() const {
    if (driveOn.get()) return "on · in " + std::string(texts::fileManager) + "'s sidebar";
    return "off · " + driveError.get().value_or(std::string(texts::thisComputer) + " needs your ok once.");
}

std::string DriveSwitch::noExecTitle() { return "programs on the drive can't run (it's mounted noexec)"; }

}  // namespace tarvel::app
