// The drive card of the general pane: whether the drive is mounted, turning it on,
// explaining a failed mount, and a mount that cannot run programs (mounted with
// "noexec"), which is fixed by unmounting and mounting again. While the pane shows,
// a watcher reads the mount every 2 s; the first time it sees the drive go from off
// to on on this computer it sends "drive_enabled". A pane opened with the drive on
// sends nothing.
//
// Main queue only; not thread-safe. Mount-table reads, the mount, the readiness
// probe and the fix run as background work through the program's side, which that
// work shares (it may end after the switch). REQUIRES: the queue and the background
// outlive the switch; the switch outlives nothing it started only if `stop` was
// called (the pane stops it when it leaves the screen; a late result is then
// dropped).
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

class DriveSwitch {
public:
    static constexpr Duration watchInterval = std::chrono::seconds(2);
    static constexpr const char* enabledSentKey = "driveEnabledSent";

    // What the card reaches: the drive's mount and the program around it. The calls
    // marked background run off the main queue, possibly at once.
    class Program {
    public:
        virtual ~Program() = default;
        // Whether the drive is mounted now (a quick mount-table read).
        virtual bool mountedNow() = 0;
        // The flags of the drive's live mount; none when not mounted. Background.
        virtual std::optional<MountControl::Flags> mountFlags() = 0;
        virtual bool readyToMount() = 0;
        // Mounts; throws std::exception with the readable failure. Background.
        virtual void mountDrive() = 0;
        // Takes the readiness probe. Background.
        virtual FuseReadiness probe() = 0;
        // The file system program whose failures begin "<path> failed (<status>): ".
        virtual std::string toolPath() = 0;
        virtual bool updaterInstalling() = 0;
        // Opens the readiness guide.
        virtual void showGuide() = 0;
        virtual void track(const std::string& event) = 0;
        // Whether nothing is being written: no file being saved (rescanned first), no
        // upload uploading or committing. Asked on the main queue before the fix.
        virtual Task<bool> driveIdle() = 0;
        // With that answer: unmounts and mounts again; returns none when the drive
        // came back able to run programs, else the sentence to show. Background.
        virtual std::optional<std::string> remount(bool driveIdle) = 0;
    };

    // Starts from the program's mountedNow. REQUIRES: `program` is set.
    DriveSwitch(MainQueue& queue, Background& background, Defaults defaults, std::shared_ptr<Program> program);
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
    void watchDrive();
    void stop();

    // "turn it on" (the card's and the checklist's).
    void turnDriveOn();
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

    MainQueue& queue_;
    Background& background_;
    Defaults defaults_;
    std::shared_ptr<Program> program_;
    std::optional<MainQueue::TimerId> timer_;
    bool watching_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tarvel::app
