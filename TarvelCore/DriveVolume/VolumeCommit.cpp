// Closing a file stages its dirty scratch copy as an upload; a failed stage is
// retried once after `closeRetry`. Also the move of a copy's own metadata onto the
// store item once the copy has a cloud id.
#include "DriveVolume/DriveVolume.h"
#include "DriveVolume/EngineCall.h"

#include "CloudAccess/EngineError.h"
#include "DriveVolume/ShownNames.h"
#include "DriveVolume/UpperUUID.h"
#include "Platform/FileOps.h"
#include "Platform/PosixError.h"

#include <algorithm>

namespace tarvel {

void DriveVolume::close(uint64_t nodeId) { closeCopy(nodeId, false); }

void DriveVolume::closeCopy(uint64_t nodeId, bool quick) {
    Lock l(mutex_);
    try {
        commit(l, nodeId, quick);
        tornWrites_.erase(nodeId);
    } catch (...) {
        std::exception_ptr failure = std::current_exception();
        std::string k;
        try {
            k = key(l, nodeId);
        } catch (...) {
            std::rethrow_exception(failure);
        }
        const Scratch* s = scratch_.find(k);
        bool noSpace = false;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            noSpace = isNoSpace(e);
        } catch (...) {
        }
        // The writer has now been told twice that its save failed for lack of space:
        // what it left in the copy is the file's content from here on, as on a local
        // disk. It is staged once there is room, never left dirty to come back after a
        // restart as a recovered copy beside a file that shows something else.
        if (s && s->dirty && !s->staging && noSpace) tornWrites_.erase(nodeId);
        if (s && s->dirty && !s->staging && !tornWrites_.count(nodeId)) {
            closeRetryStale_.erase(nodeId);
            scheduleCloseRetry(l, nodeId);
        }
        throw;
    }
}

void DriveVolume::commit(Lock& l, uint64_t nodeId, bool quick) {
    auto save = [&](const Scratch& copy) {
        if (quick) saveSidecarLater(l, copy);
        else saveSidecar(l, copy);
    };
    std::string k = key(l, nodeId);
    if (const Scratch* found = scratch_.find(k); found && found->root) {
        std::optional<Account> a = store().account();
        // No account row: the cloud is being forgotten or not set up yet. The copy
        // stays as it is; a retry could only fail the same way.
        if (!a) return;
        if (*found->root != a->rootId && found->dirty && !found->staging && !found->unlinked) {
            // Made under a drive root this cloud no longer has: nothing would ever
            // upload it there, so it goes to the current root as a recovered copy.
            Scratch copy = *found;
            copy.parent = a->rootId;
            try {
                copy.name = store().freeName(copy.name, "recovered", a->rootId);
            } catch (const std::exception&) {
                copy.name = ShownNames::fit(copy.name, " (recovered)");
            }
            copy.target.reset();
            copy.base.reset();
            copy.baseHash.reset();
            copy.upload.reset();
            copy.root = a->rootId;
            saveSidecar(l, copy);
            scratch_.set(copy, k);
        }
    }
    if (reviveUnlinked(l, k)) return;
    std::optional<Scratch> copy;
    if (const Scratch* s = scratch_.find(k)) copy = *s;
    if (!copy || !copy->dirty || copy->staging || copy->unlinked) return;

    for (;;) {
        const bool encrypt = needsEncryption(l, copy->target);
        // A background close chose the id when it queued, and its sidecar names it
        // already: saved again only when something changed it since.
        const bool queued = quick && copy->closed && copy->queuedStage;
        const std::string stagingId = queued ? *copy->queuedStage : upperUUID();
        copy->staging = stagingId;
        copy->queuedStage.reset();
        copy->rewritten = false;
        if (!queued || FileOps::readAll(copy->sidecarURL()) != copy->sidecarJSON()) save(*copy);
        scratch_.set(*copy, k);

        VolumeEngine::StageRequest request;
        request.contents = copy->url;
        request.parentId = copy->parent;
        request.name = copy->name;
        request.targetDriveId = copy->target;
        request.baseVersion = copy->base;
        request.baseHash = copy->baseHash;
        request.encrypt = encrypt;
        request.props = uploadProps(*copy, encrypt);
        request.supersedes = copy->upload;
        request.id = stagingId;
        request.shareContents = true;
        request.inBurst = quick;
        Upload row;
        try {
            row = unlocked(l, [&] { return setup_.uploads->stage(request, {}); });
        } catch (...) {
            if (const Scratch* s = scratch_.find(k)) {
                Scratch back = *s;
                back.staging.reset();
                back.rewritten = false;
                scratch_.set(back, k);
                try {
                    save(back);
                } catch (const std::exception&) {
                }
            }
            throw;
        }

        const Scratch* now = nullptr;
        try {
            k = key(l, nodeId);
            now = scratch_.find(k);
        } catch (const std::exception&) {
        }
        if (!now || now->staging != stagingId) {
            // Removed, replaced or staged again meanwhile: this upload has no copy.
            unlocked(l, [&] {
                try {
                    setup_.uploads->cancel(row.id);
                } catch (const std::exception&) {
                }
            });
            return;
        }
        Scratch done = *now;
        const bool moved = !done.target && !row.targetDriveId &&
                           (done.name != request.name || done.parent != request.parentId);
        if (!done.target && row.targetDriveId) {
            k = rekeyScratch(l, k, *row.targetDriveId);
            done.target = row.targetDriveId;
        }
        done.base = row.baseVersion;
        done.baseHash = row.baseHash;
        done.upload = row.id;
        done.dirty = done.rewritten;
        done.closed = false;
        done.synced = false;
        done.queuedStage.reset();
        done.staging.reset();
        done.rewritten = false;
        scratch_.set(done, k);
        try {
            // Its rename need not be flushed: a crash that loses it leaves the sidecar
            // saved above, naming the staged row, which recovery then adopts. Unless
            // written during the stage, the copy's bytes are the staged ones, which
            // the stage made durable: neither file needs a flush of its own.
            if (!done.dirty) saveSidecarStaged(l, done);
            else if (quick) saveSidecarLater(l, done);
            else saveSidecar(l, done, false);
        } catch (const std::exception&) {
        }
        if (moved) {
            try {
                uint64_t folder = id(l, done.parent);
                unlocked(l, [&] {
                    try {
                        rename(nodeId, ShownNames::displayName(done.name), folder, std::nullopt, false);
                    } catch (const std::exception&) {
                    }
                });
            } catch (const std::exception&) {
            }
            try {
                k = key(l, nodeId);
            } catch (const std::exception&) {
            }
        }
        const Scratch* again = scratch_.find(k);
        if (!again || !again->dirty || again->staging || again->unlinked) return;
        copy = *again;
    }
}

void DriveVolume::scheduleCloseRetry(Lock&, uint64_t nodeId) {
    if (!closeRetryPending_.insert(nodeId).second) return;
    // The wait counts from the failed close, not from when the task got a thread.
    const Duration due = clock().uptime() + setup_.closeRetry;
    bool started = tasks_.start([this, nodeId, due](std::stop_token stop) {
        if (!clock().sleepUntil(due, stop)) return;  // the volume is going away
        retryClose(nodeId);
    });
    if (!started) closeRetryPending_.erase(nodeId);
}

void DriveVolume::retryClose(uint64_t nodeId) {
    {
        Lock l(mutex_);
        closeRetryPending_.erase(nodeId);
        if (closeRetryStale_.erase(nodeId)) return;
        if (tornWrites_.count(nodeId)) return;
        try {
            std::string k = key(l, nodeId);
            if (const Scratch* s = scratch_.find(k); s && s->root) {
                std::optional<Account> a;
                try {
                    a = store().account();
                } catch (const std::exception&) {
                }
                if (a && a->rootId != *s->root) return;
            }
        } catch (const std::exception&) {
        }
    }
    try {
        close(nodeId);
    } catch (const std::exception&) {
        // A failing close schedules the next retry itself.
    }
}

bool DriveVolume::closesLater(Lock& l, uint64_t nodeId) {
    if (tornWrites_.count(nodeId)) return false;
    try {
        const Scratch* s = scratch_.find(key(l, nodeId));
        // Only a new file's first save: an edit of a cloud file, or a save after one
        // that is staged, would come back from a crash as a recovered copy.
        if (!s || !s->dirty || s->staging || s->unlinked || s->target || s->upload || s->linkTarget) return false;
        if (!s->root || *s->root != rootKey(l)) return false;
        // Recovery stages a crash's leftovers only once the encryption choice is
        // made; and a locked drive fails the stage, which the writer is told of.
        const Account a = account(l);
        if (!a.encryptionChosen) return false;
        if (a.encryptionEnabled && !masterKey()) return false;
        std::error_code ec;
        const auto size = std::filesystem::file_size(s->url, ec);
        if (ec) return false;
        const std::optional<int64_t> room = setup_.availableSpace(setup_.scratchDir);
        return room && *room - kCloseRoom > static_cast<int64_t>(size);
    } catch (const std::exception&) {
        return false;
    }
}

void DriveVolume::closeSoon(uint64_t nodeId) {
    {
        Lock l(mutex_);
        if (closesLater(l, nodeId)) {
            const std::string k = key(l, nodeId);
            if (const Scratch* s = scratch_.find(k); s && !s->closed) {
                Scratch copy = *s;
                copy.closed = true;
                copy.queuedStage = upperUUID();
                saveSidecarLater(l, copy);
                scratch_.set(copy, k);
            }
            if (closeQueued_.insert(nodeId).second) closeQueue_.push_back(nodeId);
            if (closers_ >= kClosers) return;
            ++closers_;
            bool started = false;
            try {
                started = tasks_.start([this](std::stop_token stop) { runCloser(stop); });
            } catch (const std::exception&) {
            }
            if (started) return;
            --closers_;
            closeQueue_.erase(std::find(closeQueue_.begin(), closeQueue_.end(), nodeId));
            closeQueued_.erase(nodeId);
            closersDone_.notify_all();
        }
    }
    close(nodeId);
}

void DriveVolume::runCloser(std::stop_token stop) {
    Lock l(mutex_);
    // Stopped (the volume is going away): what is left stays dirty on disk, and the
    // next start's recovery stages it.
    while (!stop.stop_requested() && !closeQueue_.empty()) {
        if (setup_.closeGather > Duration::zero()) {
            // The closers of a burst start at one moment, so their stages run side by
            // side and share the staging folder's flush and the store's commit.
            if (!closeBatchAt_) closeBatchAt_ = clock().uptime() + setup_.closeGather;
            const Duration at = *closeBatchAt_;
            l.unlock();
            const bool slept = clock().sleepUntil(at, stop);
            l.lock();
            if (closeBatchAt_ && *closeBatchAt_ <= at) closeBatchAt_.reset();
            if (!slept || closeQueue_.empty()) break;
        }
        const uint64_t nodeId = closeQueue_.front();
        closeQueue_.pop_front();
        closeQueued_.erase(nodeId);
        l.unlock();
        try {
            closeCopy(nodeId, true);
        } catch (const std::exception&) {
            // A failing close schedules the next retry itself.
        }
        l.lock();
    }
    --closers_;
    closersDone_.notify_all();
}

void DriveVolume::finishClosing(Duration within) {
    Lock l(mutex_);
    closersDone_.wait_for(l, within, [&] { return closers_ == 0; });
}

void DriveVolume::applyScratchMeta(Lock&, const Scratch& copy, const std::string& k) {
    if (copy.linkTarget) {
        try {
            store().setLinkTarget(k, *copy.linkTarget);
        } catch (const std::exception&) {
        }
    }
    if (copy.mode) {
        int64_t mode = *copy.mode;
        tasks_.post([this, k, mode](std::stop_token) {
            Lock task(mutex_);
            try {
                pushMode(task, k, mode);
            } catch (const std::exception&) {
            }
        });
    }
    if (copy.quarantine) {
        std::string value = *copy.quarantine;
        tasks_.post([this, k, value](std::stop_token) {
            Lock task(mutex_);
            try {
                pushQuarantine(task, k, value);
            } catch (const std::exception&) {
            }
        });
    }
    if (!copy.xattrs.empty()) {
        try {
            store().replaceXattrs(k, copy.xattrs);
        } catch (const std::exception&) {
        }
    }
    if (copy.accessed) {
        try {
            store().pool().write([&](db::WriteTx& tx) { store().setAccessed(tx, k, *copy.accessed); });
        } catch (const std::exception&) {
        }
    }
}

}  // namespace tarvel
