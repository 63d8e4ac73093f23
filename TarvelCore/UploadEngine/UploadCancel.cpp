// Taking uploads back out of the engine: dropped when no session was opened,
// abandoned (kept done with their session until it is settled) when one was.
#include "UploadEngine/UploadEngine.h"

namespace tarvel {

void UploadEngine::cancel(const std::string& id) {
    Lock lock(mutex_);
    std::optional<Upload> landed;
    {
        StoppedRun stopped(*this, lock, id);
        try {
            landed = store_.upload(id);
        } catch (...) {
            notify();
            throw;
        }
        if (landed && landed->state != UploadState::done) landed.reset();
        cancelLocked(lock, id);
    }
    deleteLandedNew(lock, landed);
}

void UploadEngine::deleteLandedNew(Lock& lock, const std::optional<Upload>& row) {
    if (!row || row->targetDriveId || !row->resultDriveId) return;
    std::optional<Item> landed = store_.item(*row->resultDriveId);
    if (!landed) return;
    try {
        std::optional<std::vector<std::string>> folders = store_.queueDeletes(*landed);
        mayHaveDeletes_ = true;
        if (folders) noteDeletes(lock, *folders);
    } catch (...) {
    }
}

void UploadEngine::cancelLocked(Lock& lock, const std::string& id) {
    waitRowWrite(lock, id);
    std::optional<Upload> row;
    try {
        row = store_.upload(id);
    } catch (...) {
        notify();
        throw;
    }
    std::erase_if(interrupted_, [&](const Upload& u) { return u.id == id; });
    const bool isRunning = running_.count(id) > 0;
    if (row && row->sessionURL && row->state != UploadState::done && !isRunning) {
        try {
            store_.abandonUpload(id);
        } catch (...) {
            notify();
            throw;
        }
        addChoreLocked(lock, [this](std::stop_token stop) {
            Lock l(mutex_);
            resolveSessionsLocked(l, std::nullopt, false, stop);
        });
        notify();
        return;
    }
    std::optional<std::string> discard = isRunning && row ? row->sessionURL : std::nullopt;
    try {
        store_.removeUpload(id);
    } catch (...) {
        notify();
        throw;
    }
    if (row) removeStaged(*row);
    if (discard) {
        EngineTasks::Handle task = running_[id].task;
        addChoreLocked(lock, [this, task, session = *discard](std::stop_token stop) {
            task.wait();
            try {
                drive_.discard(session, stop);
            } catch (...) {
            }
        });
    }
    notify();
}

UploadEngine::StoppedRun::StoppedRun(UploadEngine& engine, Lock& lock, const std::string& id)
    : engine_(engine), id_(id) {
    engine_.cancelling_.insert(id_);
    auto it = engine_.running_.find(id_);
    if (it == engine_.running_.end()) return;
    EngineTasks::Handle task = it->second.task;
    task.cancel();
    Unlocked u(lock);
    task.wait();
}

UploadEngine::StoppedRun::~StoppedRun() { engine_.cancelling_.erase(id_); }

bool UploadEngine::cancelByUser(const std::string& id) {
    Lock lock(mutex_);
    return cancelByUserLocked(lock, id);
}

bool UploadEngine::cancelByUserLocked(Lock& lock, const std::string& id) {
    waitRowWrite(lock, id);
    std::optional<Upload> row = store_.upload(id);
    if (!row || row->state == UploadState::done) return false;
    StoppedRun stopped(*this, lock, id);
    row = store_.upload(id);
    if (!row || row->state == UploadState::done) return false;
    if (!row->sessionURL) {
        std::erase_if(interrupted_, [&](const Upload& u) { return u.id == id; });
        store_.abandonUpload(id);
        removeStaged(*row);
        notify();
    } else {
        cancelLocked(lock, id);
    }
    kickLocked(lock, false);
    return true;
}

std::optional<std::string> UploadEngine::cancelNew(const std::string& id) {
    Lock lock(mutex_);
    // A completion being recorded decides between a cancel and a landed file.
    waitRowWrite(lock, id);
    std::optional<Upload> row = store_.upload(id);
    if (row && row->state == UploadState::done) return row->resultDriveId;
    cancelLocked(lock, id);
    return std::nullopt;
}

void UploadEngine::cancel(const std::set<std::string>& touching) {
    Lock lock(mutex_);
    std::vector<Upload> open = store_.openUploads(std::vector<std::string>(touching.begin(), touching.end()));
    for (const Upload& u : open)
        if (!running_.count(u.id)) cancelLocked(lock, u.id);
    for (const Upload& u : open) {
        if (!running_.count(u.id)) continue;
        if (cancelByUserLocked(lock, u.id) || u.targetDriveId) continue;
        deleteLandedNew(lock, store_.upload(u.id));
    }
}

}  // namespace tarvel
