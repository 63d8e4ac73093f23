// The application model built from this computer's parts: the shared settings and
// their clouds, each cloud's store and account services, the core's notices and
// network monitor, the drive's FUSE mount control with its eject guard, and the main
// queue run by the Qt event loop. The shell adds what belongs to it (analytics, the
// updater, the login item, desktop notifications) as its `Program`, implemented
// whole. The host is the model's drive port over the FUSE mount and the eject guard.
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

#include <memory>
#include <optional>

namespace tarvel::app {

class ModelHost final : private ModelDrive {
public:
    // The shell's side: the model's program services.
    using Program = ModelProgram;

    struct Drive {
        FuseMountControl control;
        DriveMount mount;
        explicit Drive(DriveMount::Post post);
    };

    // REQUIRES: `program` outlives the host.
    explicit ModelHost(Program& program);
    ~ModelHost() override;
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
    bool isMounted() override { return drive_->mount.isMounted().has_value(); }

private:
    AppModelParts parts();

    // ModelDrive
    std::filesystem::path mountPoint() override;
    void mountDrive() override { drive_->mount.mountDrive(); }
    bool unmountDrive() override { return drive_->mount.unmountDrive(false); }
    bool leftOff() override { return drive_->mount.leftOff(); }
    void publishPending(const PendingRecord& record) override { guard_->publishPending(record); }

    Program& program_;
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
