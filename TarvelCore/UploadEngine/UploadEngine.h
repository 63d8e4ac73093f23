// The per-cloud owner of every write toward the cloud: staged uploads, their lanes and
// resumable runs, pausing and retrying, bandwidth pacing, cancelling, abandoned
// sessions, the metadata queue, and the create and delete queues: folders made
// locally are made in the cloud later, parents first, in batches; local deletes land
// later, a folder's delete standing for its tree where the trash allows it, never
// while the file is open or a move bracket is open, and never over a change made
// elsewhere (such deletes are kept and logged as refused changes).
//
// An actor: all state sits behind one private mutex, held for each stretch of work
// that does not wait and released around every cloud call, sleep and wait for
// another task. After the lock is taken again, state is read afresh. Store calls run
// under the lock, except the synced writes of an upload's own row at the start of its
// run and at its landing: those run without it (grouped with other lanes' writes into
// one commit), and other work on that row waits until the write is done. Every task the engine starts (upload lanes, chores, the tick, the
// quiet kick, metadata pushes, the mode batch) runs on its own thread with a stop
// token; `stop` cancels all of them and returns once each has ended, and nothing new
// starts after it. Time comes from the injected Clock (wall time for stored dates,
// uptime for waits and pacing), so tests run the engine in virtual time: advance a
// ManualClock, then `waitIdle`.
// Thread-safe. REQUIRES: store, drive, settings and clock outlive the engine; `stop`
// has returned before the engine is destroyed (the destructor stops it otherwise).
#pragma once

#include "CloudAccess/CloudDrive.h"
#include "CloudAccess/PullOutcome.h"
#include "Encryption/SymmetricKey.h"
#include "Platform/Clock.h"
#include "Platform/NetworkMonitor.h"
#include "Store/Item.h"
#include "Store/MetadataStore.h"
#include "Store/NameRule.h"
#include "Store/Settings.h"
#include "Store/Upload.h"
#include "UploadEngine/EngineTasks.h"
#include "UploadEngine/StageBatch.h"
#include "UploadEngine/UploadSource.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace tarvel {

class UploadEngine {
public:
    using FolderAnswer = CloudDrive::FolderResult;
    using PullFunction = Pull;
    using MasterKeyFunction = std::function<std::optional<SymmetricKey>()>;
    using MonitorFactory = std::function<std::unique_ptr<NetworkMonitor>(NetworkMonitor::Handler)>;

    static constexpr const char* changedNotification = "com.tarveldrive.changed";
    // The quiet period the service stack gives new files, in seconds.
    static constexpr double newFileQuiet = 2;
    static constexpr int64_t chunkSize = 33554432;
    static constexpr int64_t smallFileLimit = 1048576;
    // How long a folder's new time waits before it is pushed, and how often at most a
    // folder under a burst of new entries sends one.
    static constexpr Duration folderTimeHold = std::chrono::seconds(2);

    // Never fails; creates `stagingDir` (ignoring failure). `pull` is empty for SFTP.
    // `recoveredDir` receives the staged copies that no row of the store knows (see
    // `start`); it is made when first needed.
    UploadEngine(MetadataStore& store, CloudDrive& drive, Settings& settings, std::filesystem::path stagingDir,
                 std::filesystem::path recoveredDir, std::string hostName, std::optional<std::string> root,
                 PullFunction pull, double newFileQuiet, MasterKeyFunction masterKey, Clock& clock = Clock::system());
    virtual ~UploadEngine();
    UploadEngine(const UploadEngine&) = delete;
    UploadEngine& operator=(const UploadEngine&) = delete;

    // Replaces the network watcher `start` makes (tests); default: the system monitor.
    void setMonitorFactory(MonitorFactory factory);
    // Replaces the poster of the changed notice (tests); default: Notices::post.
    void setNotifier(std::function<void(const std::string&)> notifier);

    // ---- Lifecycle ------------------------------------------------------------------
    // Runs once: purges old finished rows, takes over interrupted rows, repairs trash
    // marks, sweeps the staging folder, watches the network and ticks every 30 s.
    // The sweep removes the staged files of rows that are done, and copies whose stage
    // never recorded its row; a whole copy that no row of the store knows at all (the
    // store was replaced, or its row lost) is moved into the recovered folder under the
    // name it was staged with, and the log says so.
    void start(bool watchNetwork);
    // Stops: no task starts afterwards; returns when every task has ended.
    void stop();
    // Runs `body` as a tracked task; nothing happens once stopped.
    void addChore(std::function<void(std::stop_token)> body);
    // Whether work may be sent to the cloud now.
    bool canRun();
    void networkChanged(bool online, bool metered);
    // The periodic work (also run by the 30 s loop).
    void tick();
    // True once no task works and no sleeping task is due (tests on a manual clock).
    // `parked` counts tasks held on purpose outside the engine (see EngineTasks).
    bool waitIdle(std::chrono::milliseconds limit = std::chrono::seconds(30), const std::function<int()>& parked = {});

    // ---- Scheduler, pause and retry ---------------------------------------------------
    void kick(bool ignoringQuiet);
    int smallLaneCap() const;
    void resume(const std::set<PauseReason>& reasons, bool now);
    // Puts a failed or paused upload back in the queue (the application's retry).
    void retry(const std::string& id);
    // The cloud took this computer's login again (a refusal ended, or the first
    // connection since start): every failed upload waiting for its retry time is
    // queued now, so none keeps waiting on a refusal that is over.
    void retryWaiting();

    // ---- Staging ------------------------------------------------------------------------
    // Copies `contents` into the staging folder (a real copy, made durable) and records
    // a queued row. Throws file, store and EngineError::locked errors with nothing left.
    // The copy and its fsyncs run without the engine's lock; one id is staged at a time
    // (std::invalid_argument for a second stage of an id still being copied). With
    // `shareContents` the copy is a second name of `contents`, whose owner promises to
    // detach it (StagedCopy::detach) before changing its bytes again. Without
    // `supersedes`, the row is recorded with the other such stages of the moment
    // (StageBatch); `inBurst` (a stage nobody waits for, of a burst of them) lets the
    // batch wait its whole gathering time for the others.
    Upload stage(const std::filesystem::path& contents, const std::string& parentId, const std::string& name,
                 const std::optional<std::string>& targetDriveId, std::optional<int64_t> baseVersion,
                 const std::optional<std::string>& baseHash, bool encrypt,
                 const std::optional<std::map<std::string, std::string>>& props,
                 const std::optional<std::string>& supersedes, const std::string& id, bool shareContents = false,
                 bool inBurst = false);
    Upload updatePending(const std::string& id, const std::optional<std::string>& name,
                         const std::optional<std::string>& parentId);

    // ---- Cancelling -------------------------------------------------------------------
    // Stops a running upload and waits for its task before the row goes: left running,
    // a removed file would still reach the cloud. A new file that landed meanwhile is
    // queued for deletion.
    void cancel(const std::string& id);
    bool cancelByUser(const std::string& id);
    std::optional<std::string> cancelNew(const std::string& id);
    void cancel(const std::set<std::string>& touching);

    // ---- Sessions and sources -------------------------------------------------------------
    // Makes the file key and writes the header companion of a staged copy.
    void newFileKey(const std::filesystem::path& staged);
    void resolveSessions(const std::optional<Upload>& upload, bool strict, std::stop_token stop = {});

    // ---- Metadata queue -----------------------------------------------------------------
    void queueMeta(const std::string& id, std::optional<int64_t> mode, const std::optional<std::string>& quarantine,
                   std::optional<SystemTime> modified);
    void setStat(const std::string& id, int64_t mode);
    void kickMeta();

    // ---- Create queue -------------------------------------------------------------------
    // Starts a create pass when one is due (after a folder was queued, and on ticks).
    void kickCreates();
    // Returns once neither `key` nor an ancestor waits for its creation. Throws
    // EngineError::busy when stopped or after `within`; the failure of a create it
    // started; store errors.
    void ensureCreated(const std::string& key, Duration within, std::stop_token stop);
    // Renames a folder the cloud has not got yet; false: the caller renames in the cloud.
    bool renamePending(const std::string& driveId, const std::string& name, const std::optional<std::string>& encName,
                       const std::string& parentId, std::stop_token stop);
    // Settles the pending create of a removed folder; true: nothing to delete in the cloud.
    bool dropCreate(const std::string& driveId, std::stop_token stop);

    // ---- Delete queue -------------------------------------------------------------------
    static constexpr Duration gateWait = std::chrono::seconds(30);
    // Records a local delete; throws EIO (std::system_error) when stopped or the account
    // is not the engine's, and store errors.
    void queueDelete(const std::string& driveId, bool verify, bool holdWhileOpen);
    // Takes a pending delete back; waits for its delete task in flight. Never throws.
    void unqueueDelete(const std::string& driveId);
    // The file of a held delete was closed.
    void releaseOpen(const std::string& driveId);
    // Waits until no pending delete blocks `named` in `at` (path-addressed clouds).
    void landDeletes(const std::string& at, const std::string& named, Duration within, std::stop_token stop);
    // Of `driveIds`, those whose delete removed them from the store less than 120 s ago.
    // Callable from any thread.
    std::set<std::string> recentlyGone(const std::set<std::string>& driveIds);

    // ---- Move brackets and flush --------------------------------------------------------
    // Opens a bracket around a cloud rename; returns once running deletes and the mode
    // flush have ended. No delete goes out while a bracket is open.
    void beginMove(std::stop_token stop);
    void endMove();
    // Sends held deletes at once and waits (at most `within`) until none is in flight.
    void flush(Duration within, std::stop_token stop = {});

    // The ready deletes of a plan in launch order (pure; see DeleteQueue).
    struct ReadyInput {
        const DeletePlan* plan = nullptr;
        const std::set<std::string>* deleting = nullptr;
        bool noTrash = false;
        bool feedBroken = false;
        bool ignoreHolds = false;
        const std::set<std::string>* heldOpen = nullptr;
        const std::set<std::string>* urgent = nullptr;
        double now = 0;
        double maxHold = 600;
        const std::map<std::string, double>* lastDeleteIn = nullptr;
    };
    static std::vector<DeleteRow> readyDeletes(const ReadyInput& in);

    // ---- Shared helpers -------------------------------------------------------------------
    // The process-wide pull count: the change sync adds one after each pull that
    // changed or removed items.
    static void pulled();
    static int64_t pullCount();
    // The store item of a cloud file, its name opened when the file is encrypted.
    Item item(const DriveFile& file);
    bool isInTrash(const DriveFile& file);
    // The cloud metadata an upload session starts with.
    DriveMetadata uploadProperties(const Upload& upload, int64_t plainSize);

    // Read-only views for tests and the application's status.
    struct Snapshot {
        std::set<std::string> running;
        std::set<std::string> laneIDs;
        std::set<std::string> parked;  // running, waiting on a shared commit without a lane
        std::set<std::string> runningTargets;
        std::vector<std::string> interrupted;
        std::set<std::string> gatedSlots;
        bool quietKickPending = false;
        bool started = false;
        bool stopped = false;
        bool online = true;
        bool metered = false;
        bool mayHaveMeta = false;
        int64_t ticks = 0;
        std::optional<double> measuredBps;
        // Queues.
        std::set<std::string> deleting;
        std::set<std::string> urgent;
        std::set<std::string> heldOpen;
        std::set<std::string> creating;
        bool passing = false;
        bool planDirty = false;
        bool ignoreHolds = false;
        bool feedBroken = false;
        bool idsUnsupported = false;
        int pullFailures = 0;
        int calls = 0;
        int pathMoves = 0;
        int64_t planCount = 0;
        int64_t deletePasses = 0;
        std::optional<double> wakeAt;
    };
    Snapshot snapshot() const;

protected:
    using Lock = std::unique_lock<std::mutex>;
    // Releases the engine's lock for a scope (a cloud call, a wait).
    struct Unlocked {
        explicit Unlocked(Lock& l) : lock(l) { lock.unlock(); }
        ~Unlocked() { lock.lock(); }
        Lock& lock;
    };

    // Seams of the delete and create queues.
    virtual void requestDeletePass(Lock& lock);
    // Pending deletes that block `name` in `parent` (path-addressed clouds).
    virtual std::vector<std::string> deletesBlocking(Lock& lock, const std::string& parent, const std::string& name);
    // The same from the store alone: needs no lock.
    std::vector<std::string> deletesNamed(const std::string& parent, const std::string& name);
    virtual void hurryDeletes(Lock& lock, const std::vector<std::string>& ids);
    // Returns once no pending delete blocks the name; throws EngineError::busy after `within`.
    virtual void landDeletes(Lock& lock, const std::string& parent, const std::string& name, Duration within,
                             std::stop_token stop);
    virtual void queueRemoteDelete(Lock& lock, const DriveFile& file);
    virtual void noteDeletes(Lock& lock, const std::vector<std::string>& folders);
    virtual void ensureCreated(Lock& lock, const std::string& id, Duration within, std::stop_token stop);
    virtual void kickCreates(Lock& lock);

    // The upload run of one row (overridable for tests of the lane bookkeeping).
    virtual void run(Lock& lock, Upload upload, std::stop_token stop);

private:
    enum class BackendKind { google, dropbox, sftp };
    struct Running {
        std::optional<std::string> target;
        std::optional<std::pair<std::string, std::string>> name;  // new files: parent and names_ key
        EngineTasks::Handle task;
    };

    // Lifecycle pieces (UploadEngine.cpp).
    bool canRunLocked(Lock& lock);
    void tickLocked(Lock& lock, std::stop_token stop);
    void tickLoop(std::stop_token stop);
    // The start's sweep of the staging folder (StagingSweep.cpp).
    void sweepStaging(Lock& lock);
    // Moves the whole staged copy `staged`, named `name` when it was staged, into the
    // recovered folder; false when it could not be moved (it then stays where it is).
    bool keepUnowned(const std::filesystem::path& staged, const std::string& name);
    void notify();
    void addChoreLocked(Lock& lock, std::function<void(std::stop_token)> body);
    bool sleep(Lock& lock, Duration d, std::stop_token stop);

    // Scheduler (UploadScheduler.cpp).
    void kickLocked(Lock& lock, bool ignoringQuiet);
    // Starts what it can of `candidates`, in order, within `regular` and `small` lanes.
    void startCandidates(Lock& lock, const std::vector<Upload>& candidates, int regular, int small);
    // A new file whose stage began at `stagedAt` (uptime), the start of its quiet period
    // (the row's creation time): the quiet kick comes once the newest has rested.
    void noteNewStage(Lock& lock, Duration stagedAt);
    void quietKickLoop(std::stop_token stop);
    void resumeLocked(Lock& lock, const std::set<PauseReason>& reasons, bool now);
    void startUpload(Lock& lock, const Upload& upload, bool smallLane);
    void process(const std::string& id, std::stop_token stop);
    // Uploads holding a lane: running ones that are not parked.
    int lanesInUse() const;
    // Frees the lane of a running upload whose last call now only waits on a commit
    // shared with other uploads (CommitWait), so more uploads can join that commit;
    // it stays running (one run per id and name). Takes the lock.
    void parkForCommit(const std::string& id, int64_t bytes);
    // Counts a parked upload as holding a lane again (it goes on sending).
    void unpark(Lock& lock, const std::string& id);
    // A small new upload stops counting as on its way to the shared commit (it waits
    // on it now, or has ended); see CloudDrive::expectCommits.
    void arrived(Lock& lock, const std::string& id);

    // Runs `write`, a store write of the row `id`, without the lock; meanwhile other
    // work on that row waits in waitRowWrite.
    template <typename F>
    auto writeRowUnlocked(Lock& lock, const std::string& id, F&& write) {
        struct Writing {
            UploadEngine& engine;
            Lock& lock;
            const std::string& id;
            Writing(UploadEngine& e, Lock& l, const std::string& i) : engine(e), lock(l), id(i) {
                engine.rowWrites_.insert(id);
                lock.unlock();
            }
            ~Writing() {
                lock.lock();
                engine.rowWrites_.erase(engine.rowWrites_.find(id));
                engine.rowWritten_.notify_all();
            }
        } writing(*this, lock, id);
        return write();
    }
    // Returns once no write of the row `id` runs without the lock.
    void waitRowWrite(Lock& lock, const std::string& id);

    // Staging (UploadStaging.cpp).
    void removeStaged(const std::optional<std::string>& localPath);
    // The staged files of `u`: its header only when it is encrypted (a plain upload has
    // none; a stray one goes with the start's sweep).
    void removeStaged(const Upload& u);
    // The note beside a staged copy naming the file it was staged as: written once the
    // copy's row is recorded, so a copy with a note is whole ("<id>.json").
    static std::filesystem::path notePath(const std::filesystem::path& staged);
    static std::optional<std::string> notedName(const std::filesystem::path& staged);

    // Cancelling (UploadCancel.cpp).
    void cancelLocked(Lock& lock, const std::string& id);
    bool cancelByUserLocked(Lock& lock, const std::string& id);
    // Queues the deletion of the file a new-file upload `row` landed, when it did.
    void deleteLandedNew(Lock& lock, const std::optional<Upload>& row);
    // Stops the run of an upload (when one runs) and waits for its task to end; the
    // scheduler leaves the upload alone until this goes. REQUIRES: the lock held
    // (released while waiting).
    class StoppedRun {
    public:
        StoppedRun(UploadEngine& engine, Lock& lock, const std::string& id);
        ~StoppedRun();
        StoppedRun(const StoppedRun&) = delete;
        StoppedRun& operator=(const StoppedRun&) = delete;

    private:
        UploadEngine& engine_;
        std::string id_;
    };

    // Sessions (OpenSessions.cpp).
    void resolveSessionsLocked(Lock& lock, const std::optional<Upload>& upload, bool strict, std::stop_token stop);
    void resolveSession(Lock& lock, const Upload& upload, std::stop_token stop);
    std::optional<DriveFile> sessionResult(Lock& lock, const Upload& upload, const std::string& session,
                                           std::stop_token stop);

    // The run (UploadRun.cpp).
    std::string sessionMime(const Upload& upload, const DriveMetadata& metadata) const;
    void noteThroughput(int64_t bytes, Duration took);

    // Replaced-file checks (ReplacedFile.cpp).
    Upload remoteTarget(Lock& lock, const Upload& upload, std::stop_token stop);
    Upload detachFromTarget(Lock& lock, const Upload& upload, bool targetExists);
    Upload recover(Lock& lock, const Upload& upload, std::stop_token stop);

    // Landing (Landing.cpp).
    void land(Lock& lock, const Upload& upload, DriveFile file, std::stop_token stop);
    DriveFile renameLate(Lock& lock, const Upload& upload, const DriveFile& file, std::stop_token stop);
    bool finish(Lock& lock, const std::string& id, const DriveFile& file);
    void retryLateRenames(Lock& lock, std::stop_token stop);
    std::optional<SymmetricKey> nameKey() const;

    // Failure routing and pacing (FailureRouting.cpp).
    void fail(Lock& lock, std::exception_ptr error, const std::string& id);
    void retryWake(SystemTime at, std::stop_token stop);
    void pace(Lock& lock, int64_t bytes, std::stop_token stop);

    // Create queue (CreateQueue.cpp, PendingCreates.cpp).
    void refillIds(Lock& lock);
    void runCreates(Lock& lock, const std::vector<std::string>& ids, bool passing);
    void createPass(Lock& lock, const std::vector<std::string>& ids, bool passing, std::stop_token stop);
    void handleCreateAnswer(Lock& lock, const std::string& id, const FolderAnswer& answer, bool clean, bool uncertain,
                            const std::optional<SymmetricKey>& key, std::stop_token stop);
    void createLanded(Lock& lock, const std::string& id, const DriveFile& file);
    void createFailed(Lock& lock, const std::string& id, std::exception_ptr error);
    void refuseCreate(Lock& lock, const std::string& id, const std::string& reason);
    bool renameConflicted(Lock& lock, const std::string& id, const std::optional<SymmetricKey>& key);
    void createsDone(Lock& lock, const std::vector<std::string>& ids, bool passing);
    void ensureCreatedLocked(Lock& lock, const std::string& id, Duration within, std::stop_token stop);

    // Delete queue (DeleteQueue.cpp, DeletePasses.cpp, DeleteInCloud.cpp, DeleteOutcomes.cpp).
    void wakeDeletes(Lock& lock, double delay);
    void runDeletePasses(std::stop_token stop);
    void deletePass(Lock& lock, std::stop_token stop);
    bool planDeletes(Lock& lock, const Account& account, bool urgentOnly, std::stop_token stop);
    void launchDeletes(Lock& lock, const std::vector<DeleteRow>& rows);
    void deleteRows(Lock& lock, const std::vector<DeleteRow>& rows, std::stop_token stop);
    void finishDeletes(Lock& lock, const std::vector<std::string>& ids, uint64_t token);
    bool needsCheck(bool verify, bool noTrash) const { return verify || noTrash || feedBroken_; }
    void deleteInCloud(Lock& lock, const PendingDelete& pending, int64_t attempts, std::stop_token stop);
    bool stillMatches(Lock& lock, const DriveFile& file, const PendingDelete& pending, std::stop_token stop);
    bool hasCloudContent(Lock& lock, const std::string& folder, std::stop_token stop);
    void settleRefusal(Lock& lock, const std::string& id, std::stop_token stop);
    std::vector<std::string> deleteLanded(Lock& lock, const std::string& id, const std::optional<Item>& item);
    void keep(Lock& lock, const std::string& id, const std::optional<DriveFile>& file, const std::string& reason);
    std::optional<Item> refusedItem(const DriveFile& file);
    void deleteFailed(Lock& lock, std::exception_ptr error, const PendingDelete& pending);
    // Waits for a task without counting as busy when the caller is an engine task.
    void await(Lock& lock, const EngineTasks::Handle& task);

    // Metadata queue (MetaQueue.cpp).
    void kickMetaLocked(Lock& lock);
    // Kicks the queue once the folder times held now fall due.
    void armHeldMeta(Lock& lock);
    void pushMeta(const std::string& id, std::stop_token stop);
    void retryMeta(Lock& lock, const std::string& id, std::exception_ptr error, int64_t attempts);
    void scheduleSetStats(Lock& lock);
    void flushSetStats(Lock& lock, std::stop_token stop);
    void wakeSetStatWaiters(Lock& lock);

    // Construction inputs.
    MetadataStore& store_;
    CloudDrive& drive_;
    Settings& settings_;
    const std::filesystem::path stagingDir_;
    const std::filesystem::path recoveredDir_;
    const std::string hostName_;
    const MasterKeyFunction masterKey_;
    const std::optional<std::string> root_;
    const PullFunction pull_;
    const double newQuiet_;
    Clock& clock_;
    const BackendKind kind_;
    // When two names of one folder are one name on this cloud.
    const NameRule names_;
    MonitorFactory monitorFactory_;
    std::function<void(const std::string&)> notifier_;

    mutable std::mutex mutex_;
    EngineTasks tasks_;

    // Lifecycle, network and tick.
    bool started_ = false;
    bool stopped_ = false;
    std::unique_ptr<NetworkMonitor> monitor_;
    EngineTasks::Handle timer_;
    bool online_ = true;
    bool metered_ = false;
    int64_t ticks_ = 0;
    std::map<uint64_t, EngineTasks::Handle> chores_;
    uint64_t nextChore_ = 0;

    // Upload lanes.
    std::map<std::string, Running> running_;
    std::set<std::string> laneIDs_;
    std::map<std::string, int64_t> parked_;  // parked upload -> bytes of its chunk
    int64_t parkedBytes_ = 0;
    std::set<std::string> coming_;  // small new uploads announced to the backend's shared commit
    std::set<std::string> runningTargets_;
    std::set<std::pair<std::string, std::string>> runningNames_;
    std::vector<Upload> interrupted_;
    std::set<std::string> cancelling_;
    std::set<std::string> resolving_;
    std::set<std::string> gatedSlots_;
    // Rows being written without the lock (writeRowUnlocked).
    std::multiset<std::string> rowWrites_;
    std::condition_variable rowWritten_;
    // Ids whose staged copy is being made (outside the lock).
    std::set<std::string> stagingNow_;
    // New files' stages of one moment: one folder sync and one commit for all.
    StageBatch stageBatch_;
    EngineTasks::Handle quietKick_;
    Duration lastNewStage_;
    Duration nextFree_;
    std::optional<double> measuredBps_;
    std::map<std::string, Duration> liveParents_;
    int64_t liveParentsPull_ = 0;

    // What the delete and create queues share with uploads.
    bool mayHaveDeletes_ = false;
    int pathMoves_ = 0;
    std::set<std::string> createSent_;
    std::set<std::string> createRefused_;

    // Create queue.
    std::map<std::string, EngineTasks::Handle> creating_;
    bool createPassing_ = false;
    std::map<std::string, std::exception_ptr> createFailure_;
    bool refillingIds_ = false;
    bool idsUnsupported_ = false;
    Duration refillAfter_;

    // Delete queue.
    struct DeleteTask {
        uint64_t token = 0;
        EngineTasks::Handle task;
    };
    std::map<std::string, DeleteTask> deleting_;
    uint64_t nextDeleteToken_ = 1;
    int calls_ = 0;
    std::vector<DeleteRow> ready_;
    std::optional<Duration> lastPlan_;
    bool planDirty_ = false;
    std::set<std::string> urgent_;
    std::map<std::string, std::exception_ptr> urgentFailure_;
    std::map<std::string, double> lastDeleteIn_;
    EngineTasks::Handle deleteWake_;
    std::optional<double> wakeAt_;
    bool passing_ = false;
    bool passAgain_ = false;
    bool feedBroken_ = false;
    int pullFailures_ = 0;
    std::set<std::string> heldOpen_;
    double maxHold_ = 600;
    int deleteCap_;
    bool ignoreHolds_ = false;
    std::optional<Duration> planDelay_;
    int64_t planCount_ = 0;
    int64_t deletePasses_ = 0;
    mutable std::mutex landedMutex_;
    std::map<std::string, Duration> landedGone_;

    // Metadata queue.
    std::map<std::string, EngineTasks::Handle> metaRunning_;
    bool mayHaveMeta_ = false;
    // A chore waits for held folder times to fall due; `heldMeta_` counts the holds.
    bool heldMetaArmed_ = false;
    uint64_t heldMeta_ = 0;
    std::map<std::string, int64_t> setStats_;
    EngineTasks::Handle setStatTask_;
    uint64_t setStatWake_ = 0;
    std::condition_variable_any setStatChanged_;
};

// Whether an error is worth retrying later rather than a refusal.
bool isTransient(const std::exception_ptr& error);
// Whether an error is a network error that means this computer is offline.
bool isOffline(const std::exception_ptr& error);
// Whether an error is a cancellation (engine stop, a cancelled request).
bool isCancellation(const std::exception_ptr& error);

}  // namespace tarvel
