// The drive card of the general pane: whether the drive is mounted, turning it on,
// explaining a failed mount, and a mount that cannot run programs (mounted with
// "noexec"), which is fixed by unmounting and mounting again. While the pane shows,
// a watcher reads the mount every 2 s; the first time it sees the drive go from off
// to on on this computer it sends "drive_enabled". A pane opened with the drive on
// sends nothing.
//
// Main queue only; not thread-safe. Mount-table reads, the mount, the readiness
// probe and the fix run as background work through the hooks. REQUIRES: the switch
// outlives nothing it started only if `stop` was called (the pane stops it when it
// leaves the screen; a late result is then dropped).
#pragma once

#include "Tarveldrive/Model/Ports/FuseProbe.h"
#include "Tarveldrive/Model/Ports/MountControl.h"
#include "Tarveldrive/Model/Runtime/Background.h"
#include "Tarveldrive/Model/Runtime/Defaults.h"
#include "Tarveldrive/Model/Runtime/MainQueue.h"
#include "Tarveldrive/Model/Runtime/Observed.h"
#include "Tarveldrive/Model/Runtime/Task.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarvel::app {

struct DriveSwitchParts {
    MainQueue* queue = nullptr;
    Background* background = nullptr;
    Defaults defaults{std::filesystem::path()};
    // The flags of the drive's live mount; none when not mounted. Called on background.
    std::function<std::optional<MountControl::Flags>()> mountFlags;
    std::function<bool()> readyToMount;
    // Mounts; throws with the readable failure. Called on background.
    std::function<void()> mountDrive;
    // Takes the readiness probe. Called on background.
    std::function<FuseReadiness()> probe;
    // The file system program whose failures begin "<path> failed (<status>): ".
    std::string toolPath;
    std::function<bool()> updaterInstalling;
    // Opens the readiness guide.
    std::function<void()> showGuide;
    std::function<void(const std::string& event)> track;
    // Whether nothing is being written: no file being saved (rescanned first), no
    // upload uploading or committing. Asked on the main queue before the fix.
    std::function<Task<bool>()> driveIdle;
    // With that answer: unmounts and mounts again; returns none when the drive came
    // back able to run programs, else the sentence to show. Called on background.
    std::function<std::optional<std::string>(bool driveIdle)> remount;
    // The drive's state changed (the pane's reaction runs then).
    std::function<void()> stateChanged;
};

class DriveSwitch {
public:
    static constexpr Duration watchInterval = std::chrono::seconds(2);
    static constexpr const char* enabledSentKey = "driveEnabledSent";

    // `mountedNow`: the mount state when the pane is made.
    DriveSwitch(DriveSwitchParts parts, bool mountedNow);
    ~DriveSwitch();
    DriveSwitch(const DriveSwitch&) = delete;
    DriveSwitch& operator=(const DriveSwitch&) = delete;

    Observed<bool> driveOn{false};
    Observed<std::optional<std::string>> driveError;
    Observed<bool> mounting{false};
    Observed<bool> noExec{false};
    Observed<bool> fixing{false};
    Observed<std::optional<std::string>> fixMessage;

    // The watcher: a pass now, then one every watchInterval until stop().
    void watch();
    void stop();

    // "turn it on" (the card's and the checklist's).
    void turnOn();
    // "fix" on the row of a drive that cannot run programs.
    void fix();

    // The card's first row: "on · in …" or "off · <error or advice>".
    std::string detail() const;
    static std::string noExecTitle();

private:
    void pass();
    void readFlags(std::optional<MountControl::Flags> flags);
    Task<void> runTurnOn();
    Task<void> runFix();

    DriveSwitchParts parts_;
    std::optional<MainQueue::TimerId> timer_;
    bool watching_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tarvel::app
