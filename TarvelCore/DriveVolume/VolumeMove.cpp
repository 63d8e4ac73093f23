// Moving items that have a store row (a pending create only changes its row; any
// other item moves in the cloud in one call), and the save-by-rename takeover of an
// existing cloud file by a brand-new file.
#include "DriveVolume/DriveVolume.h"
#include "DriveVolume/EngineCall.h"

#include "CloudAccess/EngineError.h"
#include "DriveVolume/ShownNames.h"
#include "Encryption/DriveNameCipher.h"
#include "Platform/PosixError.h"

namespace tarvel {

namespace {

// U+A789, which shown names use in place of ":".
constexpr std::string_view kColonStandIn = "\xEA\x9E\x89";

}  // namespace

// Renames or moves one item, and lets a new file take over an existing cloud file. moveCloudItem
// settles whether the cloud name really changes, then renames the pending create or, if that is
// not applied, sends one update to the cloud and stores its answer. replaceTarget turns the new
// file's scratch copy into a dirty copy of the target and hands the node id over to it. Both run
// under the caller's lock and release it around slow calls, so stored rows and scratch entries can
// change in between.
void DriveVolume::moveCloudItem(Lock& l, const std::string& k, const std::string& n, const std::string& givenCloud,
                                const std::string& f) {
    std::optional<Item> item = store().item(k);
    if (!item) throwPosix(ENOENT);
    if (store().inDeletedTree(k)) throwPosix(ENOENT);
    if (reviveUnlinked(l, k)) throwPosix(ENOENT);
    checkEncryptionTag(l, *item);
    std::string c = givenCloud;
    if (item->name.find(kColonStandIn) != std::string::npos && item->name.find(':') == std::string::npos)
        c = checkName(n, true);
    const std::string root = rootKey(l);
    const std::string parent = item->parentId ? *item->parentId : root;
    const bool sameFolder = f == parent;
    bool keepName = false;
    bool inPlace = false;
    if (c == item->name) {
        if (sameFolder) return;
        keepName = true;
    } else {
        // The requested name may be just what the item is already shown as, although its cloud
        // name differs. Then the cloud name stays, and only a change of folder is left to do.
        std::optional<std::string> handed = handedOutName(l, *item, root);
        std::string shown = handed ? *handed : ShownNames::displayName(item->name);
        if (shown == n) {
            if (sameFolder) return;
            keepName = true;
        } else {
            inPlace = sameFolder;
        }
    }

    if (store().isPendingCreate(k)) {
        if (!inPlace && isDescendant(l, f, k)) throwPosix(EINVAL);
        std::string name = keepName ? item->name : c;
        std::optional<std::string> encName;
        if (keepName) {
            encName = item->encName;
        } else if (item->isEncrypted) {
            encName = cloudName(l, c, true);
        }
        // If this returns false, nothing was renamed in the queue and control goes on to the cloud
        // move below.
        const bool applied = engineCall(l, [&] { return setup_.uploads->renamePending(k, name, encName, f, {}); });
        if (applied) {
            display_.erase(k);
            return;
        }
    }

    awaitCreated(l, f);
    awaitCreated(l, k);
    awaitDeletesLanded(l, f, c);
    store().markLocalChange({k});
    const bool bracket = setup_.kind == DriveKind::sftp && item->isFolder;
    if (bracket) {
        unlocked(l, [&] { setup_.uploads->beginMove({}); });
    }
    // Its destructor ends the move on every way out, including a throwing update. If beginMove
    // itself throws, this object does not exist yet and endMove is not called.
    struct Bracket {
        VolumeEngine* engine;
        Lock& l;
        ~Bracket() {
            if (!engine) return;
            unlocked(l, [&] { engine->endMove(); });
        }
    } closeBracket{bracket ? setup_.uploads.get() : nullptr, l};

    std::optional<std::string> newName;
    if (!keepName) newName = cloudName(l, c, item->isEncrypted);
    std::vector<std::string> add, drop;
    // A rename in place leaves both lists empty, so the update touches no parents.
    if (!inPlace) {
        add = {f};
        drop = {parent};
    }
    DriveFile file = unlocked(l, [&] { return setup_.drive->update(k, newName, add, drop, std::nullopt); });
    const Item row = itemOf(file);
    store().markLocalChange({k});
    // An upload that landed while the cloud moved the item (even one recorded just
    // now, by the upload engine's own thread) is newer than the move's answer.
    store().upsertMoved(row, *item);

    display_.erase(k);
    if (const Scratch* s = scratch_.find(k)) {
        Scratch copy = *s;
        copy.name = row.name;
        copy.parent = row.parentId ? *row.parentId : root;
        scratch_.set(copy, k);
        try {
            saveSidecar(l, copy);
        } catch (const std::exception&) {
        }
    }
}

void DriveVolume::replaceTarget(Lock& l, uint64_t nodeId, const std::string& s, const Item& t) {
    struct Saving {
        std::set<std::string>& set;
        std::string key;
        ~Saving() { set.erase(key); }
    } saving{savingKeys_, s};
    savingKeys_.insert(s);

    const std::optional<std::string> doneId = stopUploads(l, s);
    const Scratch* found = scratch_.find(s);
    if (!found) throwPosix(ENOENT);
    Scratch copy = *found;
    std::map<std::string, std::string> attrs;
    try {
        // The row is read again because stopUploads came in between; base version and hash should
        // describe the target as it is now, with the caller's item as fallback.
        std::optional<Item> current = store().item(t.driveId);
        const Item& now = current ? *current : t;
        const std::string root = rootKey(l);
        copy.target = t.driveId;
        copy.base = now.version;
        copy.baseHash = now.md5;
        copy.parent = now.parentId ? *now.parentId : root;
        copy.name = now.name;
        const Scratch* old = scratch_.find(t.driveId);
        copy.upload = old ? old->upload : std::nullopt;
        copy.dirty = true;
        copy.staging.reset();
        copy.rewritten = false;
        attrs.swap(copy.xattrs);
        // Saved before the tables change: if this throws, the new file's entry is still under its
        // own key for the handler to re-arm.
        saveSidecar(l, copy);
    } catch (...) {
        // The new file stays a new file and is uploaded again as one.
        if (const Scratch* still = scratch_.find(s); still && still->upload) {
            Scratch rearmed = *still;
            rearmed.upload.reset();
            rearmed.dirty = true;
            scratch_.set(rearmed, s);
            try {
                saveSidecar(l, rearmed);
            } catch (const std::exception&) {
            }
            scheduleCloseRetry(l, nodeId);
        }
        throw;
    }
    scratch_.set(std::nullopt, s);
    if (std::optional<Scratch> old = scratch_.removeValue(t.driveId)) {
        removeFileQuietly(old->url);
        removeSidecarQuietly(*old);
    }
    scratch_.set(copy, t.driveId);
    display_.erase(s);
    // If node 7 is the new file and node 9 stood for the target, 9 loses its key and 7 takes it
    // over, so two nodes never share the target's key.
    if (auto other = ids_.find(t.driveId); other != ids_.end() && other->second != nodeId) keys_.erase(other->second);
    rekey(l, s, t.driveId);
    try {
        store().replaceXattrs(t.driveId, attrs);
    } catch (const std::exception&) {
    }
    unlocked(l, [&] {
        try {
            close(nodeId);
        } catch (const std::exception&) {
        }
        // The new file had already reached the cloud as an item of its own, which is surplus now
        // that its content belongs to the target.
        if (doneId) {
            try {
                setup_.uploads->queueDelete(*doneId, false, false);
            } catch (const std::exception&) {
            }
        }
    });
}

}  // namespace tarvel
