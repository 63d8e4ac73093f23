/*
 * Builds the core of one cloud on demand. The factory makes the cloud's service stack over the
 * given store, copies its parts into a volume setup, and returns the new volume beside a handle
 * that drives the same stack. The factory itself starts neither uploads nor polling; that waits
 * for activate(). A stack that cannot be made yields no core instead of an exception.
 */
#include "tarveldrive_fs/CoreBinding.h"

#include "CloudStack/Backends.h"
#include "CloudStack/CloudStack.h"
#include "CloudStack/EngineBinding.h"
#include "FileSystem/FsLog.h"
#include "SFTP/SFTPDrive.h"

namespace tarvel {

namespace {

using namespace std::chrono_literals;

// The registry's handle on one cloud's service stack.
class StackHandle final : public CoreStack {
public:
    explicit StackHandle(CloudStack stack) : stack_(std::move(stack)) {}

    MetadataStore& store() override { return *stack_.store; }

    void activate() override {
        stack_.uploads->start(true);
        stack_.sync->startPolling();
    }

    void stop() override { stack_.stop(); }

    void onSignal() override {
        stack_.cache->setCap(stack_.settings->cacheCapBytes());
        stack_.uploads->kick(false);
        stack_.sync->pollNow();
    }

    void onClearCache() override { stack_.cache->clear(); }

    void warm() override {
        // Each step has its own try, so a failed token does not keep the connection from being
        // warmed. Errors are dropped because this is only a head start.
        try {
            stack_.auth->accessToken(false);
        } catch (const std::exception&) {
        }
        try {
            stack_.drive->warmContentConnection();
        } catch (const std::exception&) {
        }
    }

    void flush(Duration within) override { stack_.uploads->flush(within); }

    uint64_t passes() override { return stack_.sync ? stack_.sync->passes() : 0; }

private:
    CloudStack stack_;
};

DriveVolume::DriveKind kindOf(CloudProvider provider) {
    switch (provider) {
        case CloudProvider::google: return DriveVolume::DriveKind::googleDrive;
        case CloudProvider::dropbox: return DriveVolume::DriveKind::dropbox;
        case CloudProvider::sftp: return DriveVolume::DriveKind::sftp;
    }
    return DriveVolume::DriveKind::googleDrive;
}

}  // namespace

CoreFactory makeCoreFactory(const Paths& paths) {
    Backends::registerBuiltIn();
    return [paths](const CloudID& cloud, std::shared_ptr<MetadataStore> store) -> std::optional<CloudCore> {
        std::optional<CloudStack> stack;
        try {
            stack = CloudStack::make(cloud, TDConfig::fromMainBundle(), Paths::bundleAppGroup(), std::move(store));
        } catch (const std::exception& e) {
            fsLog().error("fs: no service stack for {}: {}", pub(cloud.key()), why(e.what()));
            return std::nullopt;
        }
        // An empty result without an exception ends the same way, but is not logged here.
        if (!stack) return std::nullopt;

        DriveVolume::Setup setup;
        // The setup takes its copies before the stack is moved into its handle at the end; reading
        // the stack after that move would find it emptied.
        setup.store = stack->store;
        setup.drive = stack->drive;
        setup.reader = stack->reader;
        setup.uploads = std::make_shared<EngineBinding>(stack->uploads);
        setup.scratchDir = paths.scratchDir(cloud);
        setup.masterKey = stack->masterKey;
        const bool sftp = cloud.provider == CloudProvider::sftp;
        setup.listingTimeout = sftp ? 35s : 15s;
        setup.closeRetry = 30s;
        setup.closeGather = 10ms;
        if (stack->pull) setup.pull = stack->pull;
        setup.kind = kindOf(cloud.provider);
        if (sftp) {
            // A weak pointer, so this callback does not keep the drive alive. If the drive is
            // gone, or is not an SFTPDrive, the cast gives null and the answer is false.
            std::weak_ptr<CloudDrive> drive = stack->drive;
            setup.windowsPaths = [drive] {
                auto held = drive.lock();
                auto* server = dynamic_cast<SFTPDrive*>(held.get());
                return server && server->isWindows();
            };
        }
        auto volume = std::make_shared<DriveVolume>(std::move(setup));
        return CloudCore{std::move(volume), std::make_shared<StackHandle>(std::move(*stack))};
    };
}

}  // namespace tarvel
