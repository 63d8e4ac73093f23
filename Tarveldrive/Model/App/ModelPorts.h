// What the application model reaches outside itself beyond its stores and notices:
// the running program's services (analytics, the updater, the log-in item) and the
// drive's mount. The program implements both whole; the tests' fakes implement the
// same interfaces, so a call the model makes always reaches someone.
#pragma once

#include "Tarveldrive/Model/Mount/EjectGuard.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace tarvel::app {

// The pending work the model publishes for the eject guard.
using PendingRecord = EjectGuard::Pending;

// The program's services. Main queue only.
class ModelProgram {
public:
    virtual ~ModelProgram() = default;
    // One analytics event (sent or dropped as the analytics decide).
    virtual void track(const std::string& event, const nlohmann::json& properties) = 0;
    // "daily_active", at most once a calendar day.
    virtual void trackDailyActive() = 0;
    // Starts the software updater; throws std::exception on failure.
    virtual void startUpdater() = 0;
    // True while an update is being installed (the drive is not mounted again then).
    virtual bool updaterInstalling() = 0;
    // Registers the application to start at log-in; throws std::exception on failure.
    virtual void registerLoginItem() = 0;
    // The tray item's panel, shown once after the first launch.
    virtual void showPopover() = 0;
    // A desktop notification (what needs the user: a changed server key, a damaged
    // store).
    virtual void notifyDesktop(const std::string& title, const std::string& text) = 0;
};

// The drive's mount. Safe from any thread.
class ModelDrive {
public:
    virtual ~ModelDrive() = default;
    // The drive's mount point (the cloud folders are below it).
    virtual std::filesystem::path mountPoint() = 0;
    // Whether the drive is mounted (a mount-table read; quick).
    virtual bool isMounted() = 0;
    // Mounts the drive; blocks, throws std::exception with the readable failure. Run
    // on background.
    virtual void mountDrive() = 0;
    // A plain unmount (refused while anything on the drive is open); blocks, and
    // answers whether the drive came off. Run on background.
    virtual bool unmountDrive() = 0;
    // Whether the user turned the drive off from outside (the job loop then leaves
    // it off).
    virtual bool leftOff() = 0;
    // Stores the pending-work record for the eject guard.
    virtual void publishPending(const PendingRecord& record) = 0;
};

}  // namespace tarvel::app
