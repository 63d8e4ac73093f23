// The scheduler: which queued uploads run now, within the regular and small-file
// lanes, one at a time per cloud file and per new file's folder and name, with the
// new-file quiet period; and the resumes that bring paused uploads back.
#include "UploadEngine/UploadEngine.h"

#include <algorithm>

namespace tarvel {

namespace {
constexpr int kFreshRows = 64;
constexpr Duration kQuietSlack = std::chrono::milliseconds(50);
// Uploads that may wait on a shared commit without a lane: as many as one batched
// commit takes, holding at most this many bytes of chunks between them.
constexpr size_t kMaxParked = 1000;
constexpr int64_t kMaxParkedBytes = int64_t(64) << 20;

bool isSmall(const Upload& u) { return !u.targetDriveId && u.size <= UploadEngine::smallFileLimit; }
}  // namespace

int UploadEngine::smallLaneCap() const {
    switch (kind_) {
        case BackendKind::dropbox: return 32;
        case BackendKind::sftp: return 4;
        case BackendKind::google: return 6;
    }
    return 6;
}

void UploadEngine::kick(bool ignoringQuiet) {
    Lock lock(mutex_);
    kickLocked(lock, ignoringQuiet);
}

void UploadEngine::kickLocked(Lock& lock, bool ignoringQuiet) {
    if (mayHaveDeletes_ && !stopped_) requestDeletePass(lock);
    if (mayHaveMeta_) kickMetaLocked(lock);
    if (!started_) return;
    if (metered_ && settings_.pauseOnMetered()) return;
    if (!canRunLocked(lock)) return;
    const int regular = settings_.parallelUploads();
    const int small = smallLaneCap();
    if (lanesInUse() >= regular + small) return;

    std::erase_if(interrupted_, [&](const Upload& u) {
        try {
            std::optional<Upload> row = store_.upload(u.id);
            return !row || row->state == UploadState::done || row->cancelRequested;
        } catch (...) {
            return true;
        }
    });
    // Fresh rows are read in two steps: first only as many as could fill the free
    // lanes besides the running ones still queued among them (a kick at the end of
    // each upload would otherwise read and decode 64 rows to start one); the whole
    // window follows only when lanes are still free and more rows may wait. The rows
    // considered are those of one read of the window, in the same order.
    const double quiet = ignoringQuiet ? 0 : newQuiet_;
    auto freshRows = [&](int limit) {
        try {
            // The quiet period is for small new files, which editors and untars often
            // rename or write again at once; a big one (a copy) goes as soon as it closes.
            return store_.nextRunnable(limit, quiet, clock_.now(), smallFileLimit);
        } catch (...) {
            return std::vector<Upload>();
        }
    };
    const size_t freeLanes = size_t(regular + small - lanesInUse());
    const int firstLimit = int(std::min(size_t(kFreshRows), freeLanes + running_.size() + cancelling_.size()));
    std::vector<Upload> fresh = freshRows(firstLimit);
    const bool mayHaveMore = int(fresh.size()) >= firstLimit && firstLimit < kFreshRows;
    std::vector<Upload> candidates = interrupted_;
    candidates.insert(candidates.end(), fresh.begin(), fresh.end());

    gatedSlots_.clear();
    startCandidates(lock, candidates, regular, small);
    if (mayHaveMore && lanesInUse() < regular + small) {
        std::set<std::string> seen;
        for (const Upload& u : fresh) seen.insert(u.id);
        std::vector<Upload> rest = freshRows(kFreshRows);
        std::erase_if(rest, [&](const Upload& u) { return seen.count(u.id) > 0; });
        startCandidates(lock, rest, regular, small);
    }
    std::erase_if(interrupted_, [&](const Upload& u) { return running_.count(u.id) > 0; });
}

void UploadEngine::startCandidates(Lock& lock, const std::vector<Upload>& candidates, int regular, int small) {
    std::vector<std::string> targets;
    for (const Upload& u : candidates)
        if (u.targetDriveId) targets.push_back(*u.targetDriveId);
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    std::map<std::string, std::string> first;
    try {
        if (!targets.empty()) first = store_.firstOpenUploads(targets);
    } catch (...) {
        first.clear();
    }

    for (const Upload& u : candidates) {
        if (lanesInUse() >= regular + small) continue;
        if (running_.count(u.id) || cancelling_.count(u.id)) continue;
        bool smallLane;
        if (isSmall(u) && int(laneIDs_.size()) < small) smallLane = true;
        else if (lanesInUse() - int(laneIDs_.size()) < regular) smallLane = false;
        else continue;
        if (u.targetDriveId) {
            if (runningTargets_.count(*u.targetDriveId)) continue;
            auto it = first.find(*u.targetDriveId);
            if (it == first.end() || it->second != u.id) continue;
        } else {
            // Two new files of one folder and name never run at once: the older one
            // would take the name and push the newer one aside.
            if (runningNames_.count({u.parentId, names_.key(u.name)})) continue;
            if (mayHaveDeletes_ && drive_.pathAddressed()) {
                try {
                    std::vector<std::string> blocking = deletesBlocking(lock, u.parentId, u.name);
                    if (!blocking.empty()) {
                        gatedSlots_.insert(u.id);
                        hurryDeletes(lock, blocking);
                        continue;
                    }
                } catch (...) {
                }
            }
        }
        startUpload(lock, u, smallLane);
    }
}

void UploadEngine::startUpload(Lock&, const Upload& u, bool smallLane) {
    Running r;
    r.target = u.targetDriveId;
    if (!u.targetDriveId) r.name = std::make_pair(u.parentId, names_.key(u.name));
    if (smallLane) laneIDs_.insert(u.id);
    if (r.target) runningTargets_.insert(*r.target);
    if (r.name) runningNames_.insert(*r.name);
    // A small new file ends in the commit some backends share between uploads.
    if (isSmall(u) && coming_.insert(u.id).second) drive_.expectCommits(1);
    auto& slot = running_[u.id] = std::move(r);
    std::string id = u.id;
    slot.task = tasks_.spawn([this, id](std::stop_token stop) { process(id, stop); });
}

void UploadEngine::process(const std::string& id, std::stop_token stop) {
    Lock lock(mutex_);
    std::optional<Upload> row;
    try {
        row = store_.upload(id);
    } catch (...) {
    }
    if (row && row->state != UploadState::done) {
        try {
            run(lock, *row, stop);
        } catch (...) {
            fail(lock, std::current_exception(), id);
        }
    }
    auto it = running_.find(id);
    if (it != running_.end()) {
        if (it->second.target) runningTargets_.erase(*it->second.target);
        if (it->second.name) runningNames_.erase(*it->second.name);
        running_.erase(it);
    }
    laneIDs_.erase(id);
    unpark(lock, id);
    kickLocked(lock, false);
    arrived(lock, id);
}

int UploadEngine::lanesInUse() const { return int(running_.size() - parked_.size()); }

void UploadEngine::parkForCommit(const std::string& id, int64_t bytes) {
    Lock lock(mutex_);
    // Bounded: each parked upload keeps its thread and its chunk until the commit.
    if (!stopped_ && running_.count(id) && !parked_.count(id) && parked_.size() < kMaxParked &&
        bytes <= kMaxParkedBytes - parkedBytes_) {
        parked_[id] = bytes;
        parkedBytes_ += bytes;
        laneIDs_.erase(id);
        kickLocked(lock, false);
    }
    // After the kick: the uploads it started are announced before this one stops
    // counting, so the commit never sees a gap and goes out with half a burst.
    arrived(lock, id);
}

void UploadEngine::arrived(Lock&, const std::string& id) {
    if (coming_.erase(id)) drive_.expectCommits(-1);
}

void UploadEngine::unpark(Lock&, const std::string& id) {
    auto p = parked_.find(id);
    if (p == parked_.end()) return;
    parkedBytes_ -= p->second;
    parked_.erase(p);
}

void UploadEngine::noteNewStage(Lock&, Duration stagedAt) {
    // A stage that began earlier may end later: the newest start counts.
    lastNewStage_ = std::max(lastNewStage_, stagedAt);
    if (newQuiet_ <= 0) return;
    if (quietKick_ && !quietKick_.done()) return;
    if (stopped_) return;
    quietKick_ = tasks_.spawn([this](std::stop_token stop) { quietKickLoop(stop); });
}

void UploadEngine::quietKickLoop(std::stop_token stop) {
    const Duration quiet = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(newQuiet_));
    Lock lock(mutex_);
    Duration target = lastNewStage_ + quiet;
    while (true) {
        Duration wait = target + kQuietSlack - clock_.uptime();
        if (wait > Duration::zero()) sleep(lock, wait, stop);
        if (stop.stop_requested()) return;
        kickLocked(lock, false);
        Duration next = lastNewStage_ + quiet;
        if (next <= target) {
            quietKick_ = {};
            return;
        }
        target = next;
    }
}

void UploadEngine::resume(const std::set<PauseReason>& reasons, bool now) {
    Lock lock(mutex_);
    resumeLocked(lock, reasons, now);
}

void UploadEngine::resumeLocked(Lock& lock, const std::set<PauseReason>& reasons, bool now) {
    std::vector<Upload> paused;
    try {
        paused = store_.pausedUploads();
    } catch (...) {
    }
    const SystemTime wall = clock_.now();
    for (const Upload& u : paused) {
        if (!u.pausedReason || !reasons.count(*u.pausedReason)) continue;
        if (!(now || !u.retryAt || *u.retryAt <= wall)) continue;
        try {
            store_.transition(u.id, UploadState::queued);
        } catch (...) {
        }
        if (now && *u.pausedReason == PauseReason::offline) {
            try {
                store_.resetAttempts(u.id);
            } catch (...) {
            }
        }
    }
    kickLocked(lock, false);
}

void UploadEngine::retry(const std::string& id) {
    Lock lock(mutex_);
    waitRowWrite(lock, id);
    try {
        store_.transition(id, UploadState::queued);
    } catch (...) {
    }
    kickLocked(lock, false);
}

void UploadEngine::retryWaiting() {
    Lock lock(mutex_);
    if (stopped_) return;
    std::vector<Upload> pending;
    try {
        pending = store_.pendingUploads();
    } catch (...) {
    }
    bool moved = false;
    for (const Upload& u : pending) {
        if (u.state != UploadState::failed || !u.retryAt) continue;
        try {
            store_.transition(u.id, UploadState::queued);
            moved = true;
        } catch (...) {
        }
    }
    if (!moved) return;
    kickLocked(lock, false);
    notify();
}

}  // namespace tarvel
