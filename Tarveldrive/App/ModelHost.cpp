#include "Tarveldrive/App/ModelHost.h"

#include "CloudAccess/TDConfig.h"
#include "CloudRecords/LinkPath.h"
#include "CloudStack/Backends.h"
#include "Platform/Locations.h"
#include "Store/Paths.h"
#include "Store/Settings.h"
#include "Tarveldrive/Model/App/CoreCloudAccount.h"

namespace tarvel::app {

ModelHost::Drive::Drive(DriveMount::Post post)
    : mount(control, Paths::forAppGroup(Paths::bundleAppGroup()).fsResourceDir(), [] { return LinkPath::mount(); },
            std::move(post)) {}

ModelHost::ModelHost(Hooks hooks)
    : hooks_(std::move(hooks)),
      pump_(queue_),
      drive_(std::make_shared<Drive>([this](std::function<void()> work) { queue_.post(std::move(work)); })),
      notices_(NoticePort::system()),
      network_(Network::system()) {
    guard_ = std::make_unique<EjectGuard>(
        drive_->mount, drive_->control,
        [this](const std::string& text) {
            // Found on a worker: shown from the main thread.
            queue_.post([this, text] {
                if (hooks_.notifyDesktop) hooks_.notifyDesktop(text);
            });
        },
        [this](std::function<void()> work) { background_->detach(std::move(work)); });
    background_ = std::make_unique<Background>(queue_);
    Backends::registerBuiltIn();
    model_ = std::make_unique<AppModel>(parts(*this, hooks_));
    encryption_ = std::make_unique<ModelEncryption>(
        *model_, [this] { return isMounted(); },
        [this] { return hooks_.updaterInstalling && hooks_.updaterInstalling(); });
}

ModelHost::~ModelHost() {
    stopWork();
    model_.reset();
    background_.reset();
    guard_.reset();
}

void ModelHost::stopWork() {
    // The job loop ends and the work under way is told to stop; its results still
    // reach the model, so no task is left waiting for good.
    model_->stopJobs();
    background_->requestStop();
    background_->finishOnQueue();
}

AppModelParts ModelHost::parts(ModelHost& host, Hooks& hooks) {
    const Paths paths = Paths::forAppGroup(Paths::bundleAppGroup());
    AppModelParts p;
    p.queue = &host.queue_;
    p.background = host.background_.get();
    p.settings = std::make_shared<Settings>(Settings::forAppGroup(Paths::bundleAppGroup()));
    p.paths = paths;
    p.defaults = Defaults::standard();
    p.notify = host.notices_.get();
    p.network = host.network_.get();
    p.makeAccount = coreAccountFactory(TDConfig::fromMainBundle(), paths);
    p.mountPoint = [] { return LinkPath::mount(); };
    std::shared_ptr<Drive> drive = host.drive_;
    p.isMounted = [drive] { return drive->mount.isMounted().has_value(); };
    p.mountDrive = [drive] { drive->mount.mountDrive(); };
    p.driveMount = std::shared_ptr<const DriveMount>(drive, &drive->mount);
    EjectGuard* guard = host.guard_.get();
    p.publishPending = [guard](const PendingRecord& record) { guard->publishPending(record); };
    p.track = hooks.track;
    p.trackDailyActive = hooks.trackDailyActive;
    p.startUpdater = hooks.startUpdater;
    p.updaterInstalling = hooks.updaterInstalling;
    p.registerLoginItem = hooks.registerLoginItem;
    p.notifyDesktop = [notify = hooks.notifyDesktop](const std::string& title, const std::string& text) {
        if (notify) notify(title + ". " + text);
    };
    p.realHome = Locations::home();
    return p;
}

void ModelHost::installEjectGuard() { guard_->install(); }

}  // namespace tarvel::app
