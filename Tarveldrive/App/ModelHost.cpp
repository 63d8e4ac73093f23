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

ModelHost::ModelHost(Program& program)
    : program_(program),
      pump_(queue_),
      drive_(std::make_shared<Drive>([this](std::function<void()> work) { queue_.post(std::move(work)); })),
      notices_(NoticePort::system()),
      network_(Network::system()) {
    guard_ = std::make_unique<EjectGuard>(
        drive_->mount, drive_->control,
        [this](const std::string& text) {
            // Found on a worker: shown from the main thread.
            queue_.post([this, text] { program_.notifyDesktop("tarvel drive", text); });
        },
        [this](std::function<void()> work) { background_->detach(std::move(work)); });
    background_ = std::make_unique<Background>(queue_);
    Backends::registerBuiltIn();
    model_ = std::make_unique<AppModel>(parts());
    encryption_ = std::make_unique<ModelEncryption>(*model_);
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

std::filesystem::path ModelHost::mountPoint() { return drive_->mount.mountPoint(); }

AppModelParts ModelHost::parts() {
    const Paths paths = Paths::forAppGroup(Paths::bundleAppGroup());
    AppModelParts p;
    p.queue = &queue_;
    p.background = background_.get();
    p.settings = std::make_shared<Settings>(Settings::forAppGroup(Paths::bundleAppGroup()));
    p.paths = paths;
    p.defaults = Defaults::standard();
    p.notify = notices_.get();
    p.network = network_.get();
    p.makeAccount = coreAccountFactory(TDConfig::fromMainBundle(), paths);
    p.program = &program_;
    p.drive = this;
    p.realHome = Locations::home();
    return p;
}

void ModelHost::installEjectGuard() { guard_->install(); }

}  // namespace tarvel::app
