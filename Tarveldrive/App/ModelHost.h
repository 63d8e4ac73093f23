// The application model built from this computer's parts: the shared settings and
// their clouds, each cloud's store and account services, the core's notices and
// network monitor, the drive's FUSE mount control with its eject guard, and the main
// queue run by the Qt event loop. The shell adds what belongs to it (analytics, the
// updater, the login item, desktop notifications) through `Hooks`.
//
// Lives on the main thread for the life of the QApplication. The drive's mount
// control is shared with work that may outlive the host (the quit's background
// unmount), so it is held by a shared pointer.
#pragma once

#include "Tarveldrive/App/QueuePump.h"
#include "Tarveldrive/Desktop/Mount/FuseMountControl.h"
#include "Tarveldrive/Model/App/AppModel.h"
#include "Tarveldrive/Model/Mount/DriveMount.h"
#include "Tarveldrive/Model/Mount/EjectGuard.h"
#include "Tarveldrive/App/ModelEncryption.h"

#include <functional>
#include <memory>
#include <optional>

namespace tarvel::app {

class ModelHost {
public:
    struct Hooks {
        std::function<void(const std::string&, const nlohmann::json&)> track;
        std::function<void()> trackDailyActive;
        std::function<void()> startUpdater;
        std::function<bool()> updaterInstalling;
        std::function<void()> registerLoginItem;
        // A desktop notification (the eject guard's refusal, what needs the user).
        std::function<void(const std::string&)> notifyDesktop;
    };

    struct Drive {
        FuseMountControl control;
        DriveMount mount;
        explicit Drive(DriveMount::Post post);
    };

    explicit ModelHost(Hooks hooks);
    ~ModelHost();
    ModelHost(const ModelHost&) = delete;
    ModelHost& operator=(const ModelHost&) = delete;

    AppModel& model() { return *model_; }
    // Ends the job loop and waits for the work under way (a remount among it); the
    // model stays. What the destructor does first; calling it again does nothing more.
    void stopWork();
    MainQueue& queue() { return queue_; }
    const std::shared_ptr<Drive>& drive() const { return drive_; }
    NoticePort& notices() { return *notices_; }
    // The encryption summary the windows show; it outlives the model's last work.
    EncryptionStatus& encryption() { return encryption_->status(); }

    // The eject guard follows the drive from here on.
    void installEjectGuard();
    bool isMounted() { return drive_->mount.isMounted().has_value(); }

private:
    static AppModelParts parts(ModelHost& host, Hooks& hooks);

    Hooks hooks_;
    MainQueue queue_;
    QueuePump pump_;
    std::shared_ptr<Drive> drive_;
    std::unique_ptr<NoticePort> notices_;
    std::unique_ptr<Network> network_;
    std::unique_ptr<EjectGuard> guard_;
    // After the guard: its hold work runs on these threads, joined first.
    std::unique_ptr<Background> background_;
    std::unique_ptr<AppModel> model_;
    std::unique_ptr<ModelEncryption> encryption_;
};

}  // namespace tarvel::app
