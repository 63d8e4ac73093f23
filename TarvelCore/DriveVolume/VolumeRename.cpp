// Rename: a new name, a new folder or both, optionally over an existing item. The
// node keeps its id; a replaced node is removed first and comes back when the move
// fails; a brand-new file put onto a cloud file takes that file over instead.
#include "DriveVolume/DriveVolume.h"
#include "DriveVolume/EngineCall.h"

#include "CloudAccess/EngineError.h"
#include "DriveVolume/ShownNames.h"
#include "Platform/PosixError.h"
#include "Store/StoreError.h"

namespace tarvel {

void DriveVolume::rename(uint64_t nodeId, const std::string& to, uint64_t in, std::optional<uint64_t> replacing,
                         bool replacingOpen) {
    if (isRefusedName(to)) throwPosix(EACCES);
    Lock l(mutex_);
    if (auto known = keys_.find(nodeId); known != keys_.end()) {
        const std::string k = known->second;
        if (reviveUnlinked(l, k)) throwPosix(ENOENT);
        if (store().inDeletedTree(k)) throwPosix(ENOENT);
    }

    std::optional<uint64_t> target;
    if (replacing) {
        std::string rk = key(l, *replacing);
        if (auto cancelled = cancelledNew_.find(rk); cancelled != cancelledNew_.end()) {
            Place place = cancelled->second;
            cancelledNew_.erase(cancelled);
            if (!placeFree(l, place.parent, place.name)) throwPosix(ENOENT);
        } else if (*replacing == nodeId) {
            target = nodeId;
        } else {
            settle(l, {rk});
            bool bound = true;
            try {
                bound = binding(l, *replacing, to, in);
            } catch (const std::exception&) {
            }
            if (bound) target = replacing;
        }
    }

    const std::string fk = key(l, in);
    const std::string c = checkName(to, false);
    if (isReservedName(l, c, fk)) throwPosix(EACCES);
    checkFolderLive(l, fk);

    const std::string k = key(l, nodeId);
    if (std::optional<Item> item = store().item(k)) {
        checkEncryptionTag(l, *item);
        if (item->isEncrypted && !masterKey() && c != item->name) {
            // Without the names key the cloud name cannot change, only the folder.
            std::optional<std::string> handed = handedOutName(l, *item, rootKey(l));
            std::string shown = handed ? *handed : ShownNames::displayName(item->name);
            if (to != shown) throw EngineError(EngineError::Kind::locked);
        }
    }

    if (!target || *target == nodeId) {
        if (!target) ensureNoOtherNamed(l, nodeId, to, fk);
        moveRemote(l, nodeId, to, c, fk);
        return;
    }

    const uint64_t t = *target;
    auto nodeOf = [&](uint64_t n) {
        if (n == rootID) return Node::make(rootID, rootID, "", true, 0, std::nullopt, false, 0755);
        return node(l, key(l, n), std::nullopt);
    };
    const Node source = nodeOf(nodeId);
    const Node replaced = nodeOf(t);
    if (source.isFolder != replaced.isFolder) throwPosix(replaced.isFolder ? EISDIR : ENOTDIR);
    const std::string sk = key(l, nodeId);
    const std::string tk = key(l, t);

    // Not while the replaced file is open: its holder still reads it, and the copy it
    // reads from (or its cloud id) would pass to the new content.
    if (!source.isFolder && !replacingOpen) {
        const Scratch* s = scratch_.find(sk);
        if (s && !s->target && !s->linkTarget) {
            if (std::optional<Item> existing = store().item(tk); existing && !existing->isFolder && !existing->isLink()) {
                // An editor's save: the new content becomes a new version of the
                // existing cloud file, which keeps its id.
                checkEncryptionTag(l, *existing);
                replaceTarget(l, nodeId, sk, *existing);
                return;
            }
        }
    }

    replacing_[t] = replacingOpen;
    auto takeEntry = [&]() -> std::optional<bool> {
        auto e = replacing_.find(t);
        if (e == replacing_.end()) return std::nullopt;
        bool v = e->second;
        replacing_.erase(e);
        return v;
    };
    auto releaseLocked = [&] { unlocked(l, [&] { released(t); }); };
    try {
        unlocked(l, [&] { remove(t, std::nullopt, std::nullopt, true, !setup_.drive->pathAddressed()); });
    } catch (...) {
        std::optional<bool> v = takeEntry();
        if (!v || *v != replacingOpen) releaseLocked();
        throw;
    }
    std::optional<std::string> tk2;
    try {
        tk2 = key(l, t);
    } catch (const std::exception&) {
    }
    try {
        moveRemote(l, nodeId, to, c, fk);
    } catch (...) {
        std::optional<bool> v = takeEntry();
        if (tk2) restoreReplaced(l, t, *tk2, *tk2 == tk, v && *v);
        throw;
    }
    std::optional<bool> v = takeEntry();
    if (v && *v) {
        if (tk2 && !setup_.drive->pathAddressed()) {
            unlocked(l, [&] { setup_.uploads->releaseOpen(*tk2); });
        }
    } else {
        releaseLocked();
    }
}

void DriveVolume::ensureNoOtherNamed(Lock& l, uint64_t nodeId, const std::string& name, const std::string& folderKey) {
    // Where lookups and the cloud agree on names (case kept) the caller already found
    // any item the name holds; a cloud that folds case would refuse the move itself,
    // after a new file's upload may already have taken the name.
    const NameRule rule = names();
    if (!rule.foldsCase()) return;
    for (const Node& n : localListing(l, folderKey, rootKey(l)))
        if (n.id != nodeId && rule.same(n.name, name)) throwPosix(EEXIST);
}

void DriveVolume::moveRemote(Lock& l, uint64_t nodeId, const std::string& n, const std::string& c,
                             const std::string& f) {
    std::string k = key(l, nodeId);
    std::optional<Upload> row;
    if (const Scratch* s = scratch_.find(k); s && !s->target && s->upload) {
        const std::string u = *s->upload;
        try {
            row = unlocked(l, [&] { return setup_.uploads->updatePending(u, c, f); });
        } catch (const StoreError& e) {
            // The upload row is gone: the copy's own name is all there is to change.
            if (e.kind() != StoreError::Kind::notFound) throw;
        }
    }
    const std::string k2 = key(l, nodeId);
    if (const Scratch* s = scratch_.find(k2); s && !s->target) {
        Scratch copy = *s;
        const std::string oldName = copy.name;
        const std::string oldParent = copy.parent;
        copy.name = c;
        copy.parent = f;
        try {
            saveSidecar(l, copy);
        } catch (...) {
            if (copy.upload && row) {
                const std::string u = *copy.upload;
                unlocked(l, [&] {
                    try {
                        setup_.uploads->updatePending(u, oldName, oldParent);
                    } catch (const std::exception&) {
                    }
                });
            }
            throw;
        }
        scratch_.set(copy, k2);
        display_.erase(k2);
        if (row && row->state == UploadState::done && row->resultDriveId) {
            // The upload landed before the rename reached it: the cloud file moves.
            std::string k3 = rekeyScratch(l, k2, *row->resultDriveId);
            moveCloudItem(l, k3, n, c, f);
        }
        return;
    }
    moveCloudItem(l, k2, n, c, f);
}

void DriveVolume::restoreReplaced(Lock& l, uint64_t t, const std::string& k, bool sameKey, bool wasOpen) {
    unlocked(l, [&] {
        try {
            setup_.uploads->unqueueDelete(k);
        } catch (const std::exception&) {
        }
    });
    std::optional<Item> item;
    try {
        item = store().item(k);
    } catch (const std::exception&) {
    }
    bool revive = false;
    if (item) {
        try {
            revive = !store().inDeletedTree(k);
        } catch (const std::exception&) {
        }
    } else {
        const Scratch* s = scratch_.find(k);
        revive = sameKey && !(s && s->target);
    }
    const Scratch* s = scratch_.find(k);
    if (revive && s && s->unlinked) {
        Scratch copy = *s;
        copy.unlinked = false;
        copy.dirty = true;
        scratch_.set(copy, k);
        try {
            saveSidecar(l, copy);
        } catch (const std::exception&) {
        }
        if (item && !copy.target) rekeyScratch(l, k, k);
        unlinkedOpen_.erase(k);
        if (!wasOpen) scheduleCloseRetry(l, t);
        return;
    }
    if (!wasOpen) unlocked(l, [&] { released(t); });
}

std::string DriveVolume::rekeyScratch(Lock& l, const std::string& oldKey, const std::string& newKey) {
    rekey(l, oldKey, newKey);
    std::optional<Scratch> copy = scratch_.removeValue(oldKey);
    if (!copy) return newKey;
    applyScratchMeta(l, *copy, newKey);
    copy->target = newKey;
    copy->mode.reset();
    copy->quarantine.reset();
    copy->xattrs.clear();
    scratch_.set(*copy, newKey);
    try {
        saveSidecar(l, *copy);
    } catch (const std::exception&) {
    }
    return newKey;
}

}  // namespace tarvel
