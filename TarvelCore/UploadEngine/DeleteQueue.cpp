// The delete queue's entry points: queuing and taking back local deletes, holds for
// open files, hurrying the deletes that block a new name, waiting for them to land
// on clouds that address items by path, the wake timer, and the short memory of
// landed deletes that listings consult.
#include "UploadEngine/UploadEngine.h"

#include "CloudAccess/EngineError.h"
#include "Platform/Cancelled.h"
#include "Store/StoreDate.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>

namespace tarvel {

namespace {

using namespace std::chrono_literals;

constexpr Duration kLandPoll = 50ms;
constexpr Duration kGoneFor = 120s;

Duration seconds(double s) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(std::max(s, 0.0)));
}

}  // namespace

void UploadEngine::requestDeletePass(Lock& lock) {
    if (stopped_) return;
    if (passing_) {
        passAgain_ = true;
        return;
    }
    passing_ = true;
    addChoreLocked(lock, [this](std::stop_token stop) { runDeletePasses(stop); });
}

void UploadEngine::queueDelete(const std::string& driveId, bool verify, bool holdWhileOpen) {
    Lock lock(mutex_);
    if (stopped_) throw std::system_error(EIO, std::generic_category());
    if (root_) {
        std::optional<Account> account = store_.account();
        if (!account || account->rootId != *root_) throw std::system_error(EIO, std::generic_category());
    }
    std::optional<std::vector<std::string>> chain = store_.queueDelete(driveId, verify);
    if (!chain) return;
    noteDeletes(lock, *chain);
    if (holdWhileOpen) heldOpen_.insert(driveId);
}

void UploadEngine::queueRemoteDelete(Lock& lock, const DriveFile& file) {
    std::optional<std::vector<std::string>> folders = store_.queueDeletes(item(file));
    mayHaveDeletes_ = true;
    if (folders) noteDeletes(lock, *folders);
}

void UploadEngine::unqueueDelete(const std::string& driveId) {
    Lock lock(mutex_);
    heldOpen_.erase(driveId);
    urgent_.erase(driveId);
    urgentFailure_.erase(driveId);
    try {
        store_.unqueueDelete(driveId);
    } catch (...) {
    }
    planDirty_ = true;
    mayHaveMeta_ = true;
    kickMetaLocked(lock);
    if (auto it = deleting_.find(driveId); it != deleting_.end()) {
        EngineTasks::Handle task = it->second.task;
        await(lock, task);
    }
    notify();
}

void UploadEngine::releaseOpen(const std::string& driveId) {
    Lock lock(mutex_);
    if (!heldOpen_.erase(driveId)) return;
    planDirty_ = true;
    requestDeletePass(lock);
}

void UploadEngine::hurryDeletes(Lock& lock, const std::vector<std::string>& ids) {
    if (std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return urgent_.count(id) > 0; })) return;
    urgent_.insert(ids.begin(), ids.end());
    planDirty_ = true;
    mayHaveDeletes_ = true;
    requestDeletePass(lock);
}

std::vector<std::string> UploadEngine::deletesBlocking(Lock&, const std::string& parent, const std::string& name) {
    return deletesNamed(parent, name);
}

std::vector<std::string> UploadEngine::deletesNamed(const std::string& parent, const std::string& name) {
    std::vector<std::string> named = store_.pool().read(
        [&](db::ReadTx& tx) { return store_.pendingDeletesNamed(tx, parent, name, names_); });
    std::set<std::string> all(named.begin(), named.end());
    for (const std::string& id : named)
        for (std::string& below : store_.pendingDeletes(id)) all.insert(std::move(below));
    return {all.begin(), all.end()};
}

void UploadEngine::landDeletes(const std::string& at, const std::string& named, Duration within, std::stop_token stop) {
    // Most creates and moves meet no pending delete, and the store tells so without the
    // engine's lock, which upload tasks and stages hold often. A delete that blocks the
    // name is in the store already: a remove queues it in the same write that takes the
    // name away, before the caller could find the name free.
    if (!drive_.pathAddressed() || deletesNamed(at, named).empty()) return;
    Lock lock(mutex_);
    landDeletes(lock, at, named, within, stop);
}

void UploadEngine::landDeletes(Lock& lock, const std::string& parent, const std::string& name, Duration within,
                               std::stop_token stop) {
    if (!drive_.pathAddressed()) return;
    const Duration deadline = clock_.uptime() + std::max(within, Duration::zero());
    std::vector<std::string> blocking = deletesBlocking(lock, parent, name);
    if (blocking.empty()) return;
    for (const std::string& id : blocking) urgentFailure_.erase(id);
    store_.clearDeleteRetries(blocking);
    planDirty_ = true;
    while (true) {
        if (clock_.uptime() >= deadline || stopped_) throw EngineError(EngineError::Kind::busy);
        hurryDeletes(lock, blocking);
        if (!stopped_) requestDeletePass(lock);
        // A delete in flight is waited for in steps too, so a hanging one cannot hold
        // the caller past its deadline.
        if (!sleep(lock, kLandPoll, stop)) throw Cancelled();
        blocking = deletesBlocking(lock, parent, name);
        if (blocking.empty()) return;
        std::exception_ptr failure;
        for (const std::string& id : blocking)
            if (auto it = urgentFailure_.find(id); it != urgentFailure_.end() && !failure) failure = it->second;
        if (!failure) continue;
        for (const std::string& id : blocking) urgentFailure_.erase(id);
        if (isOffline(failure)) std::rethrow_exception(failure);
        throw EngineError(EngineError::Kind::busy);
    }
}

std::set<std::string> UploadEngine::recentlyGone(const std::set<std::string>& driveIds) {
    const Duration now = clock_.uptime();
    std::lock_guard lock(landedMutex_);
    std::set<std::string> out;
    for (const std::string& id : driveIds)
        if (auto it = landedGone_.find(id); it != landedGone_.end() && now - it->second < kGoneFor) out.insert(id);
    return out;
}

void UploadEngine::noteDeletes(Lock& lock, const std::vector<std::string>& folders) {
    const double now = StoreDate::seconds(clock_.now());
    for (const std::string& f : folders) lastDeleteIn_[f] = now;
    mayHaveDeletes_ = true;
    planDirty_ = true;
    wakeDeletes(lock, 1);
    notify();
}

// The armed time is kept in wall seconds to compare requests, but the wait itself runs
// on the continuous clock, so a wall clock set back cannot stretch or shrink it.
void UploadEngine::wakeDeletes(Lock&, double delay) {
    if (stopped_) return;
    if (!std::isfinite(delay)) return;
    delay = std::max(delay, 0.0);
    const double target = StoreDate::seconds(clock_.now()) + delay;
    if (wakeAt_ && target >= *wakeAt_ && deleteWake_ && !deleteWake_.done()) return;
    if (deleteWake_) deleteWake_.cancel();
    wakeAt_ = target;
    // The deadline is fixed now, not when the task's thread gets to run.
    const Duration due = clock_.uptime() + seconds(delay);
    deleteWake_ = tasks_.spawn([this, due](std::stop_token stop) {
        if (!tasks_.sleepUntil(due, stop)) return;
        Lock l(mutex_);
        if (stop.stop_requested()) return;
        deleteWake_ = {};
        wakeAt_.reset();
        requestDeletePass(l);
    });
}

void UploadEngine::await(Lock& lock, const EngineTasks::Handle& task) {
    Unlocked u(lock);
    tasks_.await(task);
}

}  // namespace tarvel
