#include "CloudStack/CloudStack.h"

#include "CloudAccess/CloudSessions.h"
#include "CloudAccess/Keychain.h"
#include "CloudStack/Backends.h"
#include "Platform/KeptThreads.h"
#include "Platform/Log.h"

#include <unistd.h>

#include <atomic>

namespace tarvel {

namespace {

using namespace std::chrono_literals;

constexpr int64_t kDiskReserve = 2'000'000'000;
constexpr double kReuseAfterSeconds = 60;

std::optional<Account> readAccount(MetadataStore& store) {
    try {
        return store.account();
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

CloudStack::MasterKeyFunction CloudStack::masterKeyFunction(const CloudID& cloud, const TDConfig& config,
                                                            const std::filesystem::path& secretsDir) {
    std::optional<std::string> group;
    if (!config.keychainGroup.empty()) group = config.keychainGroup;
    return [name = cloud.masterKeyName(), group, secretsDir]() -> std::optional<SymmetricKey> {
        try {
            std::optional<std::string> bytes = Keychain("com.tarveldrive", group, secretsDir).get(name);
            if (bytes && bytes->size() == SymmetricKey::byteCount) return SymmetricKey(*bytes);
        } catch (...) {
        }
        return std::nullopt;
    };
}

std::string CloudStack::hostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') return name;
    return "computer";
}

std::optional<CloudStack> CloudStack::make(const CloudID& cloud, const TDConfig& config,
                                           const std::optional<std::string>& appGroup,
                                           std::shared_ptr<MetadataStore> store, Clock& clock) {
    Backends::registerBuiltIn();
    CloudStack s(cloud, Paths::forAppGroup(appGroup));
    try {
        s.paths.createDirectories();
    } catch (...) {
    }
    if (!store) {
        try {
            store = std::make_shared<MetadataStore>(s.paths.dbURL(cloud), clock);
        } catch (const std::exception& e) {
            Logger(kCoreSubsystem, "stack").error("stack: store of {} did not open: {}", pub(cloud.key()), why(e.what()));
            return std::nullopt;
        }
    }
    s.store = store;
    s.settings = std::make_shared<Settings>(Settings::forAppGroup(appGroup));
    s.masterKey = masterKeyFunction(cloud, config, s.paths.secretsDir());
    s.auth = CloudSessions::auth(cloud, config, 60s, s.paths.secretsDir());

    const std::optional<Account> first = readAccount(*store);
    const bool wide = first && first->wholeDrive;
    std::weak_ptr<MetadataStore> weakStore = store;
    CloudSessions::DeletedID deletedID = [weakStore](const std::string& path) -> std::optional<std::string> {
        auto held = weakStore.lock();
        if (!held) return std::nullopt;
        try {
            return held->driveID(path);
        } catch (...) {
            return std::nullopt;
        }
    };
    s.drive = CloudSessions::client(cloud, s.auth, std::move(deletedID), wide, store);

    ChunkCache::Options cacheOptions;
    cacheOptions.dir = s.paths.chunksDir(cloud);
    cacheOptions.capBytes = s.settings->cacheCapBytes();
    cacheOptions.diskReserve = kDiskReserve;
    cacheOptions.reuseAfterSeconds = kReuseAfterSeconds;
    cacheOptions.clock = &clock;
    s.cache = std::make_shared<ChunkCache>(cacheOptions);
    s.reader = std::make_shared<RangeReader>(s.drive, s.cache, s.masterKey);

    const std::optional<Account> second = readAccount(*store);
    const std::optional<std::string> root = second ? std::optional<std::string>(second->rootId) : std::nullopt;

    auto drive = s.drive;
    s.sync = std::shared_ptr<SyncEngine>(new SyncEngine(*store, *drive, root, s.masterKey, clock),
                                         [store, drive](SyncEngine* e) { delete e; });
    if (cloud.provider != CloudProvider::sftp) {
        s.pull = [sync = s.sync](SystemTime since, Duration within, std::stop_token stop) {
            return sync->pulled(since, within, stop);
        };
    }
    auto settings = s.settings;
    s.uploads = std::shared_ptr<UploadEngine>(
        new UploadEngine(*store, *drive, *settings, s.paths.stagingDir(cloud), s.paths.recoveredDir(cloud), hostName(),
                         root, s.pull, UploadEngine::newFileQuiet, s.masterKey, clock),
        [store, drive, settings, provider = cloud.provider](UploadEngine* e) {
            // The drive's hook holds a weak reference to the engine, which keeps this
            // deleter, and the drive it holds, alive: drop it first.
            Backends::onReached(provider, *drive, nullptr);
            delete e;
        });
    // Uploads that failed while the server refused the login go on the moment it
    // takes the login again, not after their long retry wait. At the first connection
    // of a start, the drive's leftovers of an earlier run (a kill mid-upload) go, on a
    // thread of their own (the hook must not wait for requests); a failure tries again
    // at the next connection that ends a refusal.
    std::weak_ptr<UploadEngine> uploads = s.uploads;
    std::weak_ptr<CloudDrive> weakDrive = s.drive;
    auto swept = std::make_shared<std::atomic<bool>>(false);
    Backends::onReached(cloud.provider, *drive, [uploads, weakDrive, swept, provider = cloud.provider] {
        if (auto engine = uploads.lock()) engine->retryWaiting();
        if (swept->exchange(true)) return;
        KeptThreads::shared().run([weakDrive, swept, provider] {
            auto held = weakDrive.lock();
            if (!held) return;
            try {
                Backends::removeLeftovers(provider, *held);
            } catch (const std::exception& e) {
                swept->store(false);
                Logger(kCoreSubsystem, "stack").error("stack: leftovers not removed: {}", why(e.what()));
            }
        });
    });
    return s;
}

void CloudStack::stop() const {
    if (uploads) uploads->stop();
    if (sync) sync->stopPolling();
    if (drive) Backends::close(cloud.provider, *drive);
}

}  // namespace tarvel
