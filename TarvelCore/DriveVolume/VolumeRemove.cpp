// Remove: decided and applied locally at once; the cloud side follows through the
// delete queue. A name the platform removes by must still lead to the node, a
// folder must be empty, and a file still open keeps its copy until released.
#include "DriveVolume/DriveVolume.h"
#include "DriveVolume/EngineCall.h"

#include "DriveVolume/ShownNames.h"
#include "Platform/PosixError.h"

namespace tarvel {

namespace {

// At one check every 20 ms, a removal waits through at most about 100 checks before it gives up
// with EBUSY.
constexpr Duration kReleaseWait = std::chrono::seconds(2);
constexpr Duration kReleasePoll = std::chrono::milliseconds(20);

}  // namespace

// Runs under mutex_ but lets go of it for waits and upload calls, so keys, rows and copies read
// before such a gap must be looked up again after it. The name is checked when both named and in
// are given; rename passes neither and removes by node alone.
void DriveVolume::remove(uint64_t nodeId, const std::optional<std::string>& named, std::optional<uint64_t> in,
                         bool open, bool holdForMove) {
    Lock l(mutex_);
    // Settling can move the copy to the key of its landed upload, which is why the key is looked
    // up afresh further down.
    if (auto k = keys_.find(nodeId); k != keys_.end()) settle(l, {k->second});

    if (named && in) {
        const std::string& n = *named;
        if (renewing_.count(nodeId)) {
            bool releasing = false;
            try {
                releasing = store().isReleasing(n, std::nullopt, names());
            } catch (const std::exception&) {
            }
            if (releasing) {
                // The platform drops a stale name: the node keeps its file under a
                // fresh id and the old id goes.
                renewing_.erase(nodeId);
                if (auto k = keys_.find(nodeId); k != keys_.end()) {
                    // Copied, because the entry it comes from is erased below while the value is
                    // still needed.
                    std::string stale = k->second;
                    if (scratch_.contains(stale)) throwPosix(EBUSY);
                    allocateID(l, stale);
                    keys_.erase(nodeId);
                }
                return;
            }
        }
        auto bound = [&] {
            try {
                return binding(l, nodeId, n, *in);
            } catch (const std::exception&) {
                // A lookup that fails counts as still bound, so a store error does not pass for a
                // missing file.
                return true;
            }
        };
        // The name leads elsewhere now: nothing of this node is removed, and saying
        // so keeps a program from believing a file went that is still there.
        auto unbound = [&] {
            if (auto k = keys_.find(nodeId); k != keys_.end()) cancelledNew_.erase(k->second);
            throwPosix(ENOENT);
        };
        if (!bound()) unbound();
        std::string folder = key(l, *in);
        // A release under way in this very folder is refused at once; one elsewhere is waited for
        // below.
        if (store().isReleasing(n, folder, names())) throwPosix(EBUSY);
        const Duration deadline = clock().uptime() + kReleaseWait;
        for (;;) {
            if (!store().isReleasing(n, std::nullopt, names())) {
                // The lock was free during each sleep, so the name may have moved to another node
                // meanwhile.
                if (!bound()) unbound();
                break;
            }
            if (clock().uptime() >= deadline) throwPosix(EBUSY);
            unlocked(l, [&] { clock().sleepFor(kReleasePoll, {}); });
        }
    }

    std::string k = key(l, nodeId);
    cancelledNew_.erase(k);
    // Marks keys as being removed, so that settle does not hand their copies to the chunk cache.
    // It takes back just the marks it added itself: a key already marked by another removal stays
    // marked. Being declared after the lock, it is destroyed before the lock is.
    struct Removing {
        std::set<std::string>& set;
        std::set<std::string> mine;
        void add(const std::string& key) {
            if (set.insert(key).second) mine.insert(key);
        }
        ~Removing() {
            for (const std::string& key : mine) set.erase(key);
        }
    } removing{removing_, {}};
    removing.add(k);

    if (reviveUnlinked(l, k)) throwPosix(ENOENT);
    if (!scratch_.contains(k)) {
        if (std::optional<Item> it = store().item(k); it && isTrashed(l, *it)) throwPosix(ENOENT);
    }
    std::optional<Item> item = store().item(k);
    const bool isFolder = item && item->isFolder;
    bool verify = false;
    bool pendingCreate = false;
    if (isFolder) {
        pendingCreate = store().isPendingCreate(k);
        if (waitForFeed(l, k).recent) {
            fetched_.insert(k);
        } else {
            fetchListing(l, k, std::nullopt);
        }
        const bool listed = fetched_.count(k) != 0;
        for (const Item& child : store().children(k))
            if (isVisible(child, false)) throwPosix(ENOTEMPTY);
        // Files not uploaded yet may have no store row, so the copies are checked as well as the
        // listing.
        for (const auto& [childKey, copy] : scratch_.children(k))
            if (!copy.unlinked) throwPosix(ENOTEMPTY);
        // An emptiness check made without a full listing proves little, so the queued delete
        // carries that doubt along. With a recent feed the folder counts as listed and verify
        // stays false.
        verify = !listed;
    }

    removedDuringFetch_.insert(k);
    item = store().item(k);
    std::optional<std::string> parent;
    if (item && item->parentId) {
        parent = item->parentId;
    } else if (const Scratch* s = scratch_.find(k)) {
        parent = s->parent;
    }
    forgetShownName(l, k, parent);

    if (isFolder && pendingCreate) {
        // If the folder's creation could still be dropped, the removal ends here and no delete is
        // queued.
        if (unlocked(l, [&] { return setup_.uploads->dropCreate(k, {}); })) return;
    }

    if (const Scratch* s = scratch_.find(k); s && !s->target) {
        // A new file: its uploads go, and only one that already landed leaves
        // anything in the cloud to delete.
        const std::optional<std::string> candidate = stopUploads(l, k);
        if (!candidate) {
            if (open) {
                dropScratch(l, k);
            } else {
                removeCopyFiles(l, k);
            }
            return;
        }
        // From here on the landed cloud file is what gets deleted, so node, copy and removal marks
        // all move to its key before the shared path below.
        rekey(l, k, *candidate);
        if (std::optional<Scratch> moved = scratch_.removeValue(k)) scratch_.set(*moved, *candidate);
        k = *candidate;
        removing.add(k);
        removedDuringFetch_.insert(k);
    }

    std::vector<std::string> below = store().descendants(k);
    std::set<std::string> removed(below.begin(), below.end());
    removed.insert(k);
    bool hold = holdForMove;
    // An open file is held when the delete would be final or the account has no trash folder. With
    // a trash folder and a drive that does not delete for real, hold stays false unless
    // holdForMove asks for it.
    if (!holdForMove && open) hold = setup_.drive->deletesForReal() || !account(l).trashId;
    try {
        unlocked(l, [&] {
            setup_.uploads->cancelTouching(removed, {});
            setup_.uploads->queueDelete(k, verify, hold);
        });
    } catch (...) {
        // Local copies are dropped after this block, so on failure they are still there to be
        // revived.
        restoreAfterFailedDelete(l, removed);
        throw;
    }
    std::erase_if(cancelledNew_, [&](const auto& e) { return removed.count(e.second.parent) != 0; });
    if (removed.size() == 1) {
        if (scratch_.contains(k)) {
            if (open) {
                dropScratch(l, k);
            } else {
                removeCopyFiles(l, k);
            }
        } else if (open) {
            // Without a copy there is nothing else to mark the file as open; released() looks for
            // this entry and returns early when it is missing.
            unlinkedOpen_.insert(k);
        }
    } else {
        // A folder can pass the empty check and still have descendants, since children that are
        // not visible do not count there.
        for (const std::string& r : removed)
            for (const auto& [childKey, copy] : scratch_.children(r))
                if (!copy.unlinked) removeCopyFiles(l, childKey);
    }
    unlocked(l, [&] {
        try {
            // An upload staged while this call waited goes too.
            setup_.uploads->cancelTouching(removed, {});
        } catch (const std::exception&) {
        }
    });
}

// The uploads of these copies may already be cancelled. A clean copy whose upload row is gone is
// deleted by the start-up scan, so each is marked dirty again to count as an unsaved edit.
void DriveVolume::restoreAfterFailedDelete(Lock& l, const std::set<std::string>& removed) {
    std::vector<std::pair<std::string, Scratch>> revive;
    // Gathered first, because the loop below changes scratch_ itself.
    for (const auto& [k, s] : scratch_)
        if ((removed.count(k) || removed.count(s.parent)) && !s.dirty && !s.unlinked) revive.emplace_back(k, s);
    for (auto& [k, s] : revive) {
        s.dirty = true;
        scratch_.set(s, k);
        try {
            saveSidecar(l, s);
        } catch (const std::exception&) {
        }
        if (auto n = ids_.find(k); n != ids_.end()) scheduleCloseRetry(l, n->second);
    }
}

}  // namespace tarvel
