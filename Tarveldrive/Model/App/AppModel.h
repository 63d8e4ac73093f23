// The application's single model: one entry per known cloud account and
// everything the windows, the menu-bar item and the background jobs read about
// the drive. It mounts nothing and uploads nothing itself: it follows the file
// system's stores, notices and status files, keeps the mount alive through the
// injected mount calls, and publishes the clouds' storage and the pending-work
// record.
//
// Built from its parts (the application builds them from this computer; tests
// from fakes). Observed values notify only when an assignment changes them,
// except `clouds`, `rates` and `cancelling`, which notify on every assignment.
// Confined to the main queue: every member is called there. Blocking work
// (store scans, network calls, mounting) runs on `background` and only its
// result is written back here. Destroying the model stops the job loop and the
// upload observations and runs what the main queue holds for it. REQUIRES: none of
// its background work is still running then (the application keeps its model for
// the whole process).
#pragma once

#include "CloudAccess/CloudID.h"
#include "Store/Paths.h"
#include "Store/Settings.h"
#include "Tarveldrive/Model/App/Cloud.h"
#include "Tarveldrive/Model/App/ModelPorts.h"
#include "Tarveldrive/Model/Mount/EjectGuard.h"
#include "Tarveldrive/Model/Onboarding/KeyQueue.h"
#include "Tarveldrive/Model/Ports/CloudAccount.h"
#include "Tarveldrive/Model/Ports/Network.h"
#include "Tarveldrive/Model/Ports/NoticePort.h"
#include "Tarveldrive/Model/Runtime/Background.h"
#include "Tarveldrive/Model/Runtime/Defaults.h"
#include "Tarveldrive/Model/Runtime/MainQueue.h"
#include "Tarveldrive/Model/Runtime/Observed.h"
#include "Tarveldrive/Model/Runtime/Task.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tarvel::app {

enum class BadgeState { idle, syncing, paused, offline, waiting, error };

// The outside world of the model. The ports are REQUIRED; the test seams below them
// answer the stated default when left empty.
struct AppModelParts {
    MainQueue* queue = nullptr;
    Background* background = nullptr;
    std::shared_ptr<Settings> settings;
    Paths paths{std::filesystem::path()};
    Defaults defaults{std::filesystem::path()};
    NoticePort* notify = nullptr;
    Network* network = nullptr;
    CloudAccountFactory makeAccount;
    ModelProgram* program = nullptr;
    ModelDrive* drive = nullptr;
    // Where kept-on-this-computer folders live (the real home folder).
    std::filesystem::path realHome;

    // Bytes available on the volume holding a folder; none when unknown. Called
    // on background. Default: statvfs.
    std::function<std::optional<int64_t>(const std::filesystem::path&)> availableBytes;
    // Whether a folder lies on the mounted drive's file system. Called on
    // background. Default: statfs and the file system's type.
    std::function<bool(const std::filesystem::path&)> onDrive;
    // Receives each step of the job loop as it runs (tracing).
    std::function<void(int64_t tick, std::string_view step)> onJobStep;
};

class AppModel {
public:
    // Seconds; the job loop's pace.
    static constexpr Duration tickInterval = std::chrono::seconds(2);
    // The least time between two restarts of one cloud's upload observation.
    static constexpr Duration observeRestartGap = std::chrono::milliseconds(200);
    // An unchanged in-flight list longer than this is freed on a worker.
    static constexpr size_t freeOffMainAbove = 256;
    // How deep a parent walk goes before it calls the tree broken.
    static constexpr int maxPathDepth = 64;
    // Bytes below which this computer's disk counts as full.
    static constexpr int64_t diskFullBelow = 200'000'000;

    explicit AppModel(AppModelParts parts);
    ~AppModel();
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // ---- Entries and settings
    Observed<std::vector<std::shared_ptr<Cloud>>> clouds{{}, Notify::always};
    Observed<std::shared_ptr<Cloud>> adding{nullptr, Notify::always};
    Observed<bool> updaterStarted{false};
    Observed<std::map<std::string, double>> rates{{}, Notify::always};
    Observed<bool> offline{false};
    Observed<std::set<std::string>> connecting;
    Observed<std::set<std::string>> cancelling{{}, Notify::always};
    Observed<std::vector<std::string>> unsavedEditNames;
    Observed<bool> macDiskFull{false};
    Observed<std::vector<std::string>> waitingReads;
    Observed<std::map<std::string, int64_t>> changesWaiting;
    Observed<std::map<std::string, int64_t>> changesRefused;
    Observed<bool> onboardedValue{false};
    Observed<bool> syncPausedValue{false};
    Observed<std::string> defaultCloudKey;
    // Why the shared settings file cannot be used, while it cannot.
    Observed<std::optional<SuiteDamage>> settingsDamage;

    // Uploads are on their way through a mounted drive (or with no cloud connected):
    // the upload pill shows while true. Notifies on change only.
    Observed<bool> uploadsActive{false};

    const Settings& settings() const { return *parts_.settings; }
    const Paths& paths() const { return parts_.paths; }
    const Defaults& defaults() const { return parts_.defaults; }
    MainQueue& queue() const { return *parts_.queue; }
    Background& background() const { return *parts_.background; }

    bool syncPaused() const { return syncPausedValue.get(); }
    // Stores it, writes the shared setting and posts the change signal, every
    // time.
    void setSyncPaused(bool paused);
    CloudID defaultCloud() const;
    // Stores it and writes the shared setting, every time.
    void setDefaultCloud(const CloudID& id);
    bool onboarded() const { return onboardedValue.get(); }
    void setOnboarded(bool value);
    bool setupChecklistDone() const;
    void setSetupChecklistDone(bool value);

    std::shared_ptr<Cloud> cloud(const CloudID& id) const;
    // A new entry for `id` with its own store (opened, or made empty; none when it
    // cannot be opened) and account services. Not added to `clouds`.
    std::shared_ptr<Cloud> makeCloud(const CloudID& id) const;
    std::shared_ptr<Cloud> defaultConnectedCloud() const;
    std::shared_ptr<Cloud> cloudForItem(const std::string& itemId) const;
    std::vector<std::shared_ptr<Cloud>> connectedClouds() const;

    // The cloud's folder inside the mounted drive.
    std::filesystem::path cloudFolder(const Cloud& cloud) const;
    // The item's path below its cloud's folder ("" for none, the root or an
    // unknown item). Throws the store's errors, and std::runtime_error for a
    // parent chain deeper than maxPathDepth (a cycle).
    std::string itemPath(const Cloud& cloud, const std::optional<std::string>& itemId) const;
    // The item's location in the mounted drive; throws std::system_error ENOENT
    // when its names would lead outside the cloud's folder.
    std::filesystem::path localPath(const Cloud& cloud, const std::optional<std::string>& itemId) const;
    std::vector<Upload> allUploads() const;

    // ---- Drive status
    std::vector<Upload> activeUploads() const;
    // The same questions without copying the rows (the main queue reads them often).
    bool hasActiveUploads() const;
    // The active uploads a quit would stop: those not being cancelled.
    std::vector<Upload> unfinishedUploads() const;
    // What a quit or a relaunch asks about: files still being saved (as last
    // refreshed) or unfinished uploads.
    bool workToFinish() const;
    int64_t uploadCount() const;
    bool readyToMount() const;
    BadgeState badge() const;
    // What needs the user beyond a sign-out, each with its cloud's key (empty for the
    // settings file): the settings file kept aside as damaged, then each cloud whose
    // server key changed, then each cloud whose store the drive refused (connected or
    // not: such a cloud no longer shows as connected).
    std::vector<std::pair<std::string, Trouble>> troubles() const;
    // The cloud's own trouble, if any (a changed key before a damaged store).
    std::optional<Trouble> trouble(const Cloud& cloud) const;
    // The settings file's, while it is kept aside as damaged (as last refreshed).
    std::optional<Trouble> settingsFileTrouble() const;
    // The few words the tray's tooltip adds: the first trouble's; empty when none.
    std::string badgeDetail() const;
    // Reads every cloud's store status file and the settings file's damage on
    // background, then shows what is new (see noteTroubles).
    Task<void> refreshDamage();
    // Sends a desktop notification for each trouble not notified before (once per
    // changed key, per damaged store and per damaged settings file).
    void noteTroubles();
    std::optional<double> timeLeft() const;
    std::pair<int64_t, std::optional<std::string>> waitingChanges(const std::map<std::string, int64_t>& counts) const;
    // Whether nothing is being written: refreshes the unsaved-edit names first (a
    // scan of the scratch folders, on background), then no file is being saved and
    // no upload is uploading or committing. Queued, paused and failed uploads leave
    // the drive idle: the fix and the updater may go ahead.
    Task<bool> driveIdle();
    Task<void> refreshUnsavedEdits();
    // The shown names of the unsaved edits in these scratch folders. Any thread.
    static std::vector<std::string> scanUnsavedEdits(const std::vector<std::filesystem::path>& scratchDirs);

    // ---- The outside calls the user's actions share
    std::filesystem::path mountPoint() const;
    // Whether the drive is mounted now (a quick mount-table read).
    bool driveMounted() const;
    // Whether the drive was unmounted from outside: it stays off, whatever would
    // mount it on its own, until the user turns it on.
    bool driveLeftOff() const;
    // The drive's mount, for the calls above it has no wrapper for (the sign-out's
    // unmount). Any thread.
    ModelDrive& drive() const { return *parts_.drive; }
    // Whether an update is being installed now (the drive is left off meanwhile).
    bool updaterInstalling() const { return parts_.program->updaterInstalling(); }
    // Whether a folder lies on the mounted drive's file system (the `onDrive` part,
    // by default statfs and the mount table). The function may be called from any
    // thread.
    std::function<bool(const std::filesystem::path&)> onDriveCheck() const;
    // Mounts the drive on background when the model is ready to mount; a failed
    // mount is left for the caller's own mounted check to notice.
    Task<void> mountIfReady();
    // Sends an analytics event through the program.
    void track(const std::string& event, const nlohmann::json& properties) const;
    // Posts a cross-process notice ("com.tarveldrive.*") to the file system.
    void postNotice(const std::string& name) const;
    // The shared settings, for the actions that add or remove accounts.
    Settings& writableSettings() const { return *parts_.settings; }
    Defaults& writableDefaults() { return parts_.defaults; }
    // The one queue every operation on an account's encryption key runs through
    // (discovery at connect, forgetting at sign-out, set-up and unlock), so no two
    // overlap.
    KeyQueue& keyWork() { return *keyWork_; }

    // ---- Start
    void start();
    void startJobs();
    void stopJobs();
    bool jobsRunning() const { return jobsStop_.has_value(); }
    void showPopoverOnce();

    // ---- Accounts and network
    Task<void> refreshAccounts();
    void pathChanged(const NetworkPath& path);

    // ---- Stale names and kept folders
    void releaseStaleNames();
    void makeKeptFolderLinks();
    bool releasing() const { return releasing_; }

    // ---- Jobs
    Task<void> tickLoop(std::stop_token stop);
    Task<void> refreshQuotas(bool force);
    Task<void> readmeJob();
    Task<void> trashPurgeJob();
    Task<void> refreshPending();
    void publishPending();
    // Restarts the upload observation of every connected cloud, at most once per
    // observeRestartGap per cloud (a later call inside the gap is folded into one
    // restart at its end).
    void observeUploads();
    void updateInFlight(std::vector<Upload> uploads, Cloud& cloud);
    // Whether a started sftp trash purge is still running.
    bool sftpPurgeRunning() const { return sftpPurge_; }
    static std::string sizeBucket(int64_t size);

private:
    std::vector<std::filesystem::path> scratchDirs() const;
    struct Sample {
        int64_t offset;
        Duration at;
    };
    // A cloud's delivered unfinished uploads with their ids, indexed where they
    // were read.
    struct InFlightList {
        std::vector<Upload> uploads;
        std::unordered_set<std::string> ids;
    };
    static std::unordered_set<std::string> idsOf(const std::vector<Upload>& uploads);
    void applyInFlight(InFlightList list, Cloud& cloud);
    // The drive mounted in the background as the model starts; a failure is logged.
    void mountAtLaunch();
    void remount(int64_t tick);
    Task<void> remountCheck();
    Task<void> sftpPurge(std::vector<std::shared_ptr<CloudAccount>> accounts);
    void restartObservation(const std::shared_ptr<Cloud>& cloud);
    void step(int64_t tick, std::string_view name) const;
    Duration now() const { return parts_.queue->clock().now(); }
    WallTime wallNow() const { return parts_.queue->clock().wallNow(); }

    AppModelParts parts_;
    std::unique_ptr<KeyQueue> keyWork_;
    std::map<std::string, Sample> samples_;
    bool mountFailureLogged_ = false;
    // The remount checks' skip of a drive turned off from outside has been logged.
    bool leftOffLogged_ = false;
    std::optional<Duration> lastQuota_;
    std::optional<Duration> unsavedCheckedAt_;
    std::map<std::string, int64_t> refusedAtLaunch_;
    std::set<std::string> notifiedTroubles_;
    std::map<std::string, Duration> readmeTried_;
    bool sftpPurge_ = false;
    bool releasing_ = false;
    bool releaseAgain_ = false;
    std::optional<std::stop_source> jobsStop_;
    std::vector<std::unique_ptr<NoticePort::Observation>> observations_;
    std::unique_ptr<Network::Watch> networkWatch_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tarvel::app
