// Writing and truncating: every change of a file's bytes lands in its scratch
// copy, made on the first change from the cloud's current content.
#include "DriveVolume/DriveVolume.h"
#include "DriveVolume/EngineCall.h"

#include "DriveVolume/ShownNames.h"
#include "DriveVolume/UpperUUID.h"
#include "Platform/DurableFile.h"
#include "Platform/FileOps.h"
#include "Platform/PosixError.h"
#include "Platform/StagedCopy.h"
#include "Platform/UniqueFd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tarvel {

namespace fs = std::filesystem;

namespace {


void writeAt(const fs::path& url, std::span<const char> data, int64_t at) {
    UniqueFd f(::open(url.c_str(), O_WRONLY | O_CLOEXEC));
    if (f.get() < 0) throwLocal(errno, "cannot open a scratch copy");
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::pwrite(f.get(), data.data() + done, data.size() - done, at + static_cast<int64_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throwLocal(errno, "cannot write a scratch copy");
        }
        done += static_cast<size_t>(n);
    }
    DurableFile::writeBehind(f.get(), at, static_cast<int64_t>(data.size()));
}

void setLength(const fs::path& url, int64_t to) {
    UniqueFd f(::open(url.c_str(), O_WRONLY | O_CLOEXEC));
    if (f.get() < 0 || ::ftruncate(f.get(), to) != 0) throwLocal(errno, "cannot resize a scratch copy");
}

// A staged upload may share the copy's file (see commit): the change goes to a private
// copy put in its place, so the staged bytes stay as they were. The temporary name ends
// as those a start's sweep of the folder removes.
void detachFromStage(const fs::path& url) {
    try {
        StagedCopy::detach(url, ".tde1");
    } catch (const std::system_error& e) {
        throwLocal(e.code().value(), "cannot copy a scratch copy");
    }
}

bool makeDataFile(const fs::path& url, std::string_view bytes) {
    UniqueFd f(::open(url.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (f.get() < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(f.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

void DriveVolume::removeCopyFiles(Lock&, const std::string& k) {
    if (std::optional<Scratch> gone = scratch_.removeValue(k)) {
        removeFileQuietly(gone->url);
        removeSidecarQuietly(*gone);
    }
}

std::string DriveVolume::checkDataChange(Lock& l, uint64_t nodeId) {
    // A close retry already scheduled would commit what it saw before this change.
    if (closeRetryPending_.count(nodeId)) closeRetryStale_.insert(nodeId);
    // An fsync under way no longer makes the file as it now is durable.
    if (auto w = syncWatches_.find(nodeId); w != syncWatches_.end()) ++w->second.changes;
    checkWritable(l);
    std::string k = key(l, nodeId);
    if (const Scratch* s = scratch_.find(k)) {
        if (s->linkTarget) throwPosix(EPERM);
        if (s->target) checkEncryptionTag(l, *s->target);
    } else {
        checkEncryptionTag(l, k);
    }
    return k;
}

size_t DriveVolume::write(uint64_t nodeId, std::span<const char> data, int64_t at) {
    if (at < 0 || static_cast<uint64_t>(at) > static_cast<uint64_t>(INT64_MAX) - data.size()) throwPosix(EFBIG);
    Lock l(mutex_);
    std::string k = checkDataChange(l, nodeId);
    Scratch copy = ensureScratch(l, nodeId, k, true);
    copy = markDirty(l, copy, k);
    try {
        detachFromStage(copy.url);
        writeAt(copy.url, data, at);
    } catch (...) {
        tornWrites_.insert(nodeId);
        throw;
    }
    noteUnsynced(l, copy.url);
    return data.size();
}

void DriveVolume::truncate(uint64_t nodeId, int64_t to) {
    if (to < 0) throwPosix(EINVAL);
    Lock l(mutex_);
    std::string k = checkDataChange(l, nodeId);
    if (to == 0) restoreCancelledNew(l, k);
    Scratch copy = ensureScratch(l, nodeId, k, to > 0);
    copy = markDirty(l, copy, k);
    try {
        detachFromStage(copy.url);
        setLength(copy.url, to);
    } catch (...) {
        tornWrites_.insert(nodeId);
        throw;
    }
    noteUnsynced(l, copy.url);
    if (to == 0) tornWrites_.erase(nodeId);
}

Scratch DriveVolume::ensureScratch(Lock& l, uint64_t nodeId, const std::string& k, bool download) {
    awaitRecovery(l, k);
    auto sameKey = [&] {
        try {
            return key(l, nodeId) == k;
        } catch (const std::system_error&) {
            return false;
        }
    };
    if (!sameKey()) throwPosix(ENOENT);
    bool revived = reviveUnlinked(l, k);
    if (const Scratch* s = scratch_.find(k)) return *s;
    if (!revived && removing_.count(k)) throwPosix(ENOENT);
    std::optional<Item> item = store().item(k);
    if (!item || item->isFolder) throwPosix(ENOENT);
    if (!revived && store().inDeletedTree(k)) throwPosix(ENOENT);
    if (item->isLink()) throwPosix(EPERM);
    checkEncryptionTag(l, *item);

    std::string root = rootKey(l);
    Scratch copy;
    copy.url = setup_.scratchDir / upperUUID();
    copy.parent = item->parentId ? *item->parentId : root;
    copy.name = item->name;
    copy.target = k;
    copy.base = item->version;
    copy.baseHash = item->md5;
    copy.root = root;
    copy.unlinked = revived;
    saveSidecar(l, copy);
    auto discard = [&] {
        removeFileQuietly(copy.url);
        removeSidecarQuietly(copy);
    };
    if (download && item->size > 0) {
        if (!setup_.reader) {
            discard();
            throwPosix(EIO);
        }
        try {
            unlocked(l, [&] { setup_.reader->download(*item, copy.url, setup_.scratchDir); });
        } catch (...) {
            discard();
            throw;
        }
    } else {
        makeDataFile(copy.url, {});
    }

    // Other operations ran during the waits: the first copy entered wins, and name
    // and folder come from the store as it is now.
    if (!sameKey()) {
        discard();
        throwPosix(ENOENT);
    }
    if (const Scratch* s = scratch_.find(k)) {
        discard();
        return *s;
    }
    revived = reviveUnlinked(l, k);
    if (!revived && removing_.count(k)) {
        discard();
        throwPosix(ENOENT);
    }
    item = store().item(k);
    if (!item) {
        discard();
        throwPosix(ENOENT);
    }
    if (!revived && store().inDeletedTree(k)) {
        discard();
        throwPosix(ENOENT);
    }
    copy.name = item->name;
    copy.parent = item->parentId ? *item->parentId : root;
    copy.unlinked = revived;
    saveSidecar(l, copy);
    scratch_.set(copy, k);
    return copy;
}

Scratch DriveVolume::markDirty(Lock& l, const Scratch& given, const std::string& k) {
    if (given.dirty && (!given.staging || given.rewritten)) {
        if (!given.closed && !given.synced) return given;
        // Written again after a close still waiting for its closer: no longer the
        // closed file. Only a crash's recovery reads the mark, so the save need not
        // be flushed. Written again after an fsync: the mark goes before the bytes
        // change, or a power cut could keep it over bytes written after the sync.
        Scratch copy = given;
        copy.closed = false;
        copy.queuedStage.reset();
        copy.synced = false;
        if (given.synced)
            saveSidecar(l, copy);
        else
            saveSidecarLater(l, copy);
        scratch_.set(copy, k);
        return copy;
    }
    Scratch copy = given;
    copy.closed = false;
    copy.queuedStage.reset();
    copy.synced = false;
    if (copy.staging) copy.rewritten = true;
    copy.dirty = true;
    saveSidecar(l, copy);
    scratch_.set(copy, k);
    return copy;
}

std::optional<fs::path> DriveVolume::newDataFile() {
    Scratch made;
    made.url = setup_.scratchDir / upperUUID();
    if (!makeDataFile(made.url, {})) return std::nullopt;
    // Its sidecar's spare too: the rewrites of a new file's close then make no file
    // while the lock is held. Without it they make one.
    makeDataFile(made.spareURL(), {});
    return made.url;
}

void DriveVolume::newScratch(Lock& l, const std::string& k, const std::string& parent, const std::string& name,
                             const std::optional<std::string>& linkTarget, std::optional<int64_t> mode,
                             const std::optional<fs::path>& madeData) {
    Scratch copy;
    copy.url = madeData ? *madeData : setup_.scratchDir / upperUUID();
    copy.parent = parent;
    copy.name = name;
    copy.dirty = true;
    copy.root = rootKey(l);
    copy.linkTarget = linkTarget;
    if (mode && !linkTarget) copy.mode = *mode & 0777;
    createSidecar(l, copy);
    if (!madeData && !makeDataFile(copy.url, linkTarget ? std::string_view(*linkTarget) : std::string_view())) {
        removeFileQuietly(copy.url);
        removeSidecarQuietly(copy);
        throwPosix(EIO);
    }
    scratch_.set(copy, k);
}

void DriveVolume::restoreCancelledNew(Lock& l, const std::string& k) {
    if (scratch_.contains(k) || removing_.count(k)) return;
    auto it = cancelledNew_.find(k);
    if (it == cancelledNew_.end()) return;
    Place place = it->second;
    cancelledNew_.erase(it);
    if (placeFree(l, place.parent, place.name)) newScratch(l, k, place.parent, place.name, std::nullopt);
}

bool DriveVolume::placeFree(Lock& l, const std::string& parent, const std::string& name) {
    std::string root = rootKey(l);
    if (parent != root) {
        std::optional<Item> folder = store().item(parent);
        if (!folder || !folder->isFolder || isTrashed(l, *folder)) return false;
    }
    std::string shown = ShownNames::displayName(name);
    LocalName found = resolveLocally(l, shown, parent, root);
    if (found.kind == LocalName::Kind::entry) return false;
    if (found.kind == LocalName::Kind::none) return true;
    if (found.rowsMatched) return false;
    const NameRule rule = names();
    for (const Item& child : store().children(parent)) {
        if (child.trashedAt || child.name.rfind(".td-", 0) == 0 || ShownNames::isSystemJunk(child.name)) continue;
        std::string childShown = child.shownAs ? *child.shownAs : ShownNames::displayName(child.name);
        if (rule.same(childShown, shown)) return false;
    }
    return true;
}

}  // namespace tarvel
