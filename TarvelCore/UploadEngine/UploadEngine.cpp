// The engine object: construction, start with its clean-up of the previous run, the
// network watcher, the 30-second tick, tracked chores and stop.
#include "UploadEngine/UploadEngine.h"

#include "CloudAccess/EngineError.h"
#include "Platform/Cancelled.h"
#include "Platform/DurableFile.h"
#include "Platform/Notices.h"

#include <atomic>
#include <system_error>

namespace tarvel {

namespace {

std::atomic<int64_t> gPullCount{0};

constexpr Duration kTickInterval = std::chrono::seconds(30);
constexpr auto kPurgeAge = std::chrono::seconds(2592000);  // 30 days
// How long the first new stage of a moment waits for the others still copying: about
// one disk flush, so a burst's copies all go in its batch.
constexpr auto kStageGather = std::chrono::milliseconds(5);
// How long a stage of a burst (a background close) waits for the burst's next ones: a
// few files' creates; small new files wait seconds for their quiet period anyway.
constexpr auto kStageLinger = std::chrono::milliseconds(25);
// A burst's batch that holds this many goes at once: as many as a volume's closers
// stage side by side, so closers that keep up with a fast writer never wait long.
constexpr size_t kStageBurst = 16;

}  // namespace

void UploadEngine::pulled() { gPullCount.fetch_add(1); }
int64_t UploadEngine::pullCount() { return gPullCount.load(); }

UploadEngine::UploadEngine(MetadataStore& store, CloudDrive& drive, Settings& settings,
                           std::filesystem::path stagingDir, std::filesystem::path recoveredDir, std::string hostName,
                           std::optional<std::string> root, PullFunction pull, double newFileQuiet,
                           MasterKeyFunction masterKey, Clock& clock)
    : store_(store),
      drive_(drive),
      settings_(settings),
      stagingDir_(std::move(stagingDir)),
      recoveredDir_(std::move(recoveredDir)),
      hostName_(std::move(hostName)),
      masterKey_(std::move(masterKey)),
      root_(std::move(root)),
      pull_(std::move(pull)),
      newQuiet_(newFileQuiet),
      clock_(clock),
      // The three backends tell themselves apart by these two flags.
      kind_(drive.deletesForReal()  ? BackendKind::dropbox
            : drive.pathAddressed() ? BackendKind::sftp
                                    : BackendKind::google),
      names_(kind_ == BackendKind::dropbox ? NameRule::foldingCase() : NameRule::keepingCase()),
      monitorFactory_([](NetworkMonitor::Handler h) { return NetworkMonitor::system(std::move(h)); }),
      notifier_([](const std::string& name) { Notices::postSoon(name); }),
      tasks_(clock),
      stageBatch_(stagingDir_, [this](const std::vector<Upload>& rows) { return store_.enqueueAll(rows); },
                  DurableFile::syncFolderShared, kStageGather, kStageLinger, kStageBurst),
      lastNewStage_(clock.uptime()),
      nextFree_(clock.uptime()),
      refillAfter_(clock.uptime()),
      deleteCap_(drive.deletesForReal() ? 1 : 4) {
    std::error_code ec;
    std::filesystem::create_directories(stagingDir_, ec);
    if (!ec) std::filesystem::permissions(stagingDir_, std::filesystem::perms::owner_all, ec);
}

UploadEngine::~UploadEngine() { stop(); }

void UploadEngine::setMonitorFactory(MonitorFactory factory) {
    std::lock_guard lock(mutex_);
    monitorFactory_ = std::move(factory);
}

void UploadEngine::setNotifier(std::function<void(const std::string&)> notifier) {
    std::lock_guard lock(mutex_);
    notifier_ = std::move(notifier);
}

void UploadEngine::notify() {
    if (notifier_) notifier_(changedNotification);
}

void UploadEngine::waitRowWrite(Lock& lock, const std::string& id) {
    rowWritten_.wait(lock, [&] { return !rowWrites_.count(id); });
}

bool UploadEngine::sleep(Lock& lock, Duration d, std::stop_token stop) {
    Unlocked u(lock);
    return tasks_.sleep(d, stop);
}

void UploadEngine::start(bool watchNetwork) {
    Lock lock(mutex_);
    if (started_ || stopped_) return;
    started_ = true;
    try {
        store_.purgeFinishedUploads(clock_.now() - kPurgeAge);
    } catch (...) {
    }
    try {
        interrupted_ = store_.resetInterruptedOnLaunch();
    } catch (...) {
        interrupted_.clear();
    }
    try {
        store_.pool().write([&](db::WriteTx& tx) { store_.repairTrashMarks(tx); });
    } catch (...) {
    }
    try {
        PendingWorkCounts counts = store_.pendingWorkCounts();
        mayHaveDeletes_ = counts.deletes > 0;
        if (counts.meta > 0) {
            try {
                store_.pool().write([&](db::WriteTx& tx) { store_.clearMetaRetries(tx); });
            } catch (...) {
            }
            mayHaveMeta_ = true;
        }
        if (counts.creates > 0) {
            try {
                store_.pool().write([&](db::WriteTx& tx) { store_.clearCreateRetries(tx); });
            } catch (...) {
            }
        }
    } catch (...) {
        mayHaveDeletes_ = false;
    }
    sweepStaging(lock);
    if (watchNetwork) {
        if (monitorFactory_)
            monitor_ = monitorFactory_([this](const NetworkPath& path) {
                networkChanged(path.satisfied, path.expensive || path.constrained);
            });
        timer_ = tasks_.spawn([this](std::stop_token stop) { tickLoop(stop); });
    }
    kickLocked(lock, false);
    kickCreates(lock);
    addChoreLocked(lock, [this](std::stop_token stop) {
        Lock l(mutex_);
        retryLateRenames(l, stop);
        try {
            resolveSessionsLocked(l, std::nullopt, false, stop);
        } catch (...) {
        }
    });
}

void UploadEngine::tickLoop(std::stop_token stop) {
    while (true) {
        bool slept = tasks_.sleep(kTickInterval, stop);
        Lock lock(mutex_);
        tickLocked(lock, stop);
        if (!slept || stop.stop_requested()) return;
    }
}

void UploadEngine::tick() {
    Lock lock(mutex_);
    tickLocked(lock, {});
}

void UploadEngine::tickLocked(Lock& lock, std::stop_token stop) {
    if (stopped_) return;
    ++ticks_;
    if (ticks_ % 120 == 0) resumeLocked(lock, {PauseReason::quota, PauseReason::dailyCap}, false);
    if (online_) resumeLocked(lock, {PauseReason::offline}, false);
    kickLocked(lock, false);
    requestDeletePass(lock);
    mayHaveMeta_ = true;
    kickMetaLocked(lock);
    kickCreates(lock);
    if (canRunLocked(lock)) {
        retryLateRenames(lock, stop);
        try {
            resolveSessionsLocked(lock, std::nullopt, false, stop);
        } catch (...) {
        }
    }
}

void UploadEngine::networkChanged(bool online, bool metered) {
    Lock lock(mutex_);
    metered_ = metered;
    online_ = online;
    if (!online) return;
    pullFailures_ = 0;
    try {
        store_.clearDeleteRetries(std::nullopt);
    } catch (...) {
    }
    requestDeletePass(lock);
    try {
        store_.pool().write([&](db::WriteTx& tx) { store_.clearMetaRetries(tx); });
    } catch (...) {
    }
    mayHaveMeta_ = true;
    kickMetaLocked(lock);
    try {
        store_.pool().write([&](db::WriteTx& tx) { store_.clearCreateRetries(tx); });
    } catch (...) {
    }
    kickCreates(lock);
    resumeLocked(lock, {PauseReason::offline}, true);
}

void UploadEngine::addChore(std::function<void(std::stop_token)> body) {
    Lock lock(mutex_);
    addChoreLocked(lock, std::move(body));
}

void UploadEngine::addChoreLocked(Lock&, std::function<void(std::stop_token)> body) {
    if (stopped_) return;
    uint64_t key = nextChore_++;
    chores_[key] = tasks_.spawn([this, key, body = std::move(body)](std::stop_token stop) {
        try {
            body(stop);
        } catch (...) {
        }
        std::lock_guard l(mutex_);
        chores_.erase(key);
    });
}

bool UploadEngine::canRun() {
    Lock lock(mutex_);
    return canRunLocked(lock);
}

bool UploadEngine::canRunLocked(Lock&) {
    if (stopped_) return false;
    if (settings_.syncPaused()) return false;
    if (!root_) return true;
    try {
        std::optional<Account> account = store_.account();
        return account && account->rootId == *root_;
    } catch (...) {
        return false;
    }
}

void UploadEngine::stop() {
    std::vector<EngineTasks::Handle> all;
    std::unique_ptr<NetworkMonitor> monitor;
    {
        Lock lock(mutex_);
        stopped_ = true;
        wakeSetStatWaiters(lock);
        monitor = std::move(monitor_);
    }
    monitor.reset();  // waits for a running handler, which needs the lock
    // A task may start another before it sees the stop (a chore's kick); go round
    // until a pass finds nothing left.
    while (true) {
        {
            Lock lock(mutex_);
            all.clear();
            for (auto& [id, r] : running_) all.push_back(r.task);
            for (auto& [k, c] : chores_) all.push_back(c);
            if (timer_) all.push_back(timer_);
            if (quietKick_) all.push_back(quietKick_);
            if (setStatTask_) all.push_back(setStatTask_);
            for (auto& [id, t] : metaRunning_) all.push_back(t);
            for (auto& [id, d] : deleting_) all.push_back(d.task);
            for (auto& [id, t] : creating_) all.push_back(t);
            if (deleteWake_) all.push_back(deleteWake_);
        }
        bool pending = false;
        for (auto& t : all) {
            t.cancel();
            pending |= !t.done();
        }
        for (auto& t : all) t.wait();
        if (!pending) break;
    }
}

bool UploadEngine::waitIdle(std::chrono::milliseconds limit, const std::function<int()>& parked) {
    return tasks_.waitIdle(limit, parked);
}

UploadEngine::Snapshot UploadEngine::snapshot() const {
    std::lock_guard lock(mutex_);
    Snapshot s;
    for (auto& [id, r] : running_) s.running.insert(id);
    s.laneIDs = laneIDs_;
    for (const auto& p : parked_) s.parked.insert(p.first);
    s.runningTargets = runningTargets_;
    for (const Upload& u : interrupted_) s.interrupted.push_back(u.id);
    s.gatedSlots = gatedSlots_;
    s.quietKickPending = static_cast<bool>(quietKick_) && !quietKick_.done();
    s.started = started_;
    s.stopped = stopped_;
    s.online = online_;
    s.metered = metered_;
    s.mayHaveMeta = mayHaveMeta_;
    s.ticks = ticks_;
    s.measuredBps = measuredBps_;
    for (auto& [id, d] : deleting_) s.deleting.insert(id);
    s.urgent = urgent_;
    s.heldOpen = heldOpen_;
    for (auto& [id, t] : creating_) s.creating.insert(id);
    s.passing = passing_;
    s.planDirty = planDirty_;
    s.ignoreHolds = ignoreHolds_;
    s.feedBroken = feedBroken_;
    s.idsUnsupported = idsUnsupported_;
    s.pullFailures = pullFailures_;
    s.calls = calls_;
    s.pathMoves = pathMoves_;
    s.planCount = planCount_;
    s.deletePasses = deletePasses_;
    s.wakeAt = wakeAt_;
    return s;
}

}  // namespace tarvel
