// One pending delete made true in the cloud: moved into the drive's trash folder with
// the marks a restore needs, or deleted for good where there is no trash. Before it
// acts it reads the cloud's record when the case calls for it, and refuses to destroy
// a file changed elsewhere or a folder that still shows content.
#include "UploadEngine/UploadEngine.h"

#include "CloudAccess/DriveError.h"
#include "Store/CloudProperties.h"

#include <array>
#include <cmath>
#include <ctime>

namespace tarvel {

namespace {

// The SFTP answer for a trash move the server cannot make: 507 "sftpNoTrash" and no
// message (one with a message is a plain refusal).
bool isNoTrash(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const DriveError& d) {
        return d.kind() == DriveError::Kind::http && d.status() == 507 && d.reason() == "sftpNoTrash" && !d.message();
    } catch (...) {
        return false;
    }
}

// Seconds since 1970 as "YYYY-MM-DDTHH:MM:SSZ"; values outside years 1970...9999
// (a damaged row) are clamped so the text stays well formed.
std::string isoSeconds(double at) {
    constexpr double kLast = 253402300799;  // 9999-12-31T23:59:59Z
    // The finite test has to come first: NaN fails both comparisons and would reach the conversion
    // to time_t, which is undefined for it. Infinity becomes 0 as well, giving
    // 1970-01-01T00:00:00Z.
    if (!std::isfinite(at) || at < 0) at = 0;
    if (at > kLast) at = kLast;
    const std::time_t t = static_cast<std::time_t>(std::floor(at));
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::array<char, 32> out{};
    std::strftime(out.data(), out.size(), "%Y-%m-%dT%H:%M:%SZ", &tm);
    return out.data();
}

// Tells whether a name counts as content: a folder whose only children are ".DS_Store" and "._a"
// is reported empty and may be deleted.
bool visibleName(const std::string& name) {
    static const std::array<const char*, 5> kSystem = {".fseventsd", ".DS_Store", ".Spotlight-V100", ".Trashes",
                                                       ".TemporaryItems"};
    if (name.starts_with(".td-") || name.starts_with("._")) return false;
    for (const char* s : kSystem)
        if (name == s) return false;
    return true;
}

}  // namespace

// Ends with the queue entry settled, with it left for a later pass, or with an exception from
// which the caller schedules a retry. attempts is the count before this try, so 0 means the first.
// The lock is given up around the cloud calls, so engine and store state may change across them.
void UploadEngine::deleteInCloud(Lock& lock, const PendingDelete& pending, int64_t attempts, std::stop_token stop) {
    const std::string& id = pending.driveId;
    if (stopped_) return;
    std::optional<Account> account = store_.account();
    if (!account || (root_ && account->rootId != *root_)) return;
    std::optional<Item> row = store_.item(id);
    auto drop = [&] { store_.pool().write([&](db::WriteTx& tx) { store_.dropPendingDelete(tx, id); }); };
    if (!row) return drop();
    if (account->trashId && row->parentId == account->trashId) {
        deleteLanded(lock, id, row);
        return;
    }
    if (!row->trashedAt) return drop();
    if (store_.pool().read([&](db::ReadTx& tx) { return store_.inTrashFolder(tx, id); })) return drop();

    const bool trashKnown = account->trashId.has_value();
    const bool first = attempts < 1;
    const bool checkEveryTrash = kind_ == BackendKind::google;
    bool folder, wholeFolder, fetch;
    // folder asks for a content check instead of a file comparison, wholeFolder waives that check,
    // and fetch reads the cloud's record first. Without a trash the removal is final, so nothing
    // is waived.
    if (!trashKnown) {
        folder = row->isFolder;
        wholeFolder = false;
        fetch = true;
    } else if (row->isFolder && pending.verify) {
        folder = true;
        wholeFolder = false;
        fetch = true;
    } else if (row->isFolder) {
        folder = true;
        wholeFolder = !feedBroken_;
        // A retry reads the record first, since the earlier try may have reached the cloud
        // although it ended in an error.
        fetch = first ? (feedBroken_ || checkEveryTrash) : true;
    } else {
        folder = false;
        wholeFolder = false;
        // A file skips the read only if all of this holds and the feed works. With attempts at 1,
        // light is false and the record is read.
        const bool light = first && !pending.verify && !checkEveryTrash && kind_ != BackendKind::sftp && pull_;
        fetch = light ? feedBroken_ : true;
    }
    std::string origParent = row->parentId.value_or(account->rootId);
    auto takeParent = [&](const DriveFile& f) {
        if (f.parents && !f.parents->empty()) origParent = f.parents->front();
    };

    std::optional<DriveFile> fetched;
    if (fetch) {
        try {
            Unlocked u(lock);
            fetched = drive_.get(id, stop);
        } catch (...) {
            if (!isNotFound(std::current_exception())) throw;
            deleteLanded(lock, id, std::nullopt);
            return;
        }
        if (isInTrash(*fetched)) {
            deleteLanded(lock, id, item(*fetched));
            return;
        }
        // A whole folder is read only to learn whether it is gone or already in the trash; its
        // children are not listed.
        if (folder && !wholeFolder) {
            if (hasCloudContent(lock, id, stop)) return keep(lock, id, fetched, "not empty in the cloud");
        } else if (!folder) {
            if (!stillMatches(lock, *fetched, pending, stop)) return keep(lock, id, fetched, "changed elsewhere");
        }
        takeParent(*fetched);
    }

    // Every cloud call above let other work run: a delete taken back meanwhile (a
    // scratch file renamed over the item) must not reach the cloud after all.
    auto takenBack = [&] {
        try {
            return !store_.pool().read([&](db::ReadTx& tx) { return store_.pendingDelete(tx, id); });
        } catch (...) {
            return false;
        }
    };
    if (takenBack()) return;

    // Asks again whether the delete was taken back, because a trash attempt may have given up the
    // lock since. With settleOnRefusal, a lasting refusal is settled by reading the item's state;
    // without it, an error goes to the caller.
    auto removeForGood = [&](bool settleOnRefusal) {
        if (takenBack()) return;
        try {
            Unlocked u(lock);
            drive_.remove(id, stop);
        } catch (...) {
            std::exception_ptr e = std::current_exception();
            if (!settleOnRefusal || isTransient(e)) throw;
            return settleRefusal(lock, id, stop);
        }
        deleteLanded(lock, id, std::nullopt);
    };

    if (!trashKnown) return removeForGood(false);

    try {
        DriveFile moved;
        {
            Unlocked u(lock);
            // origParent serves twice, as the parent to leave and as the tdOrigParent mark, so
            // both must name the same folder. tdDeletedAt carries the pending delete's own time,
            // not the time of this call.
            moved = drive_.update(id, std::nullopt, {*account->trashId}, {origParent},
                                  std::map<std::string, std::optional<std::string>>{
                                      {"tdDeletedAt", isoSeconds(pending.at)}, {"tdOrigParent", origParent}},
                                  stop);
        }
        // A call without an error is no proof: unless the returned record shows the item in the
        // trash, a fresh read settles the outcome.
        if (isInTrash(moved)) {
            deleteLanded(lock, id, item(moved));
            return;
        }
        settleRefusal(lock, id, stop);
        return;
    } catch (...) {
        std::exception_ptr e = std::current_exception();
        if (isNotFound(e)) {
            deleteLanded(lock, id, std::nullopt);
            return;
        }
        if (!isNoTrash(e)) {
            if (isTransient(e)) throw;
            settleRefusal(lock, id, stop);
            return;
        }
    }

    // The server has no trash for this item: delete for good, once verified.
    if (folder) {
        // Checked even if wholeFolder waived it above, because this removal does not go through
        // the trash.
        if (hasCloudContent(lock, id, stop)) {
            // The content may just be children whose own deletes are still queued. The verify mark
            // makes the planner hold this folder back until they are done, where keep would bring
            // it back.
            if (store_.hasPendingDeletes(id)) {
                store_.markVerify(id);
                return;
            }
            return keep(lock, id, std::nullopt, "not empty on the server");
        }
        return removeForGood(true);
    }
    if (!fetched) {
        DriveFile file;
        {
            Unlocked u(lock);
            file = drive_.get(id, stop);
        }
        if (!stillMatches(lock, file, pending, stop)) return keep(lock, id, file, "changed elsewhere");
    }
    removeForGood(true);
}

// When both sides have a checksum, it decides and the version is not looked at: equal checksums
// match even with versions 5 and 7. Versions count only if a checksum is missing. A mismatch
// either way still goes on to the check for an own upload.
bool UploadEngine::stillMatches(Lock& lock, const DriveFile& file, const PendingDelete& pending, std::stop_token stop) {
    if (file.md5Checksum && pending.md5) {
        if (*file.md5Checksum == *pending.md5) return true;
    } else if (file.version == pending.version) {
        return true;
    }
    // Perhaps this computer's own upload, not yet recorded.
    std::vector<Upload> open = store_.openSessions(file.id, std::nullopt, std::nullopt);
    // Sessions are resolved before the store is asked, so that an upload finished but unrecorded
    // can count as an own result. Those with a running task are left to it.
    for (const Upload& u : open) {
        if (running_.count(u.id)) continue;
        resolveSession(lock, u, stop);
    }
    return store_.pool().read(
        [&](db::ReadTx& tx) { return store_.isOwnResult(tx, file.id, file.md5Checksum, file.version); });
}

bool UploadEngine::hasCloudContent(Lock& lock, const std::string& folder, std::stop_token stop) {
    std::vector<DriveFile> children;
    {
        Unlocked u(lock);
        children = drive_.listAll(folder, stop);
    }
    for (const DriveFile& child : children) {
        if (CloudProperties::isHiddenInternal(child)) continue;
        if (child.isAppAuthorized == false) continue;
        if (isInTrash(child)) continue;
        if (!visibleName(item(child).name)) continue;
        return true;
    }
    return false;
}

// Reads the item's actual state after a refusal: gone or in the trash counts as landed, still in
// place means it is kept. Another read error goes to the caller, which schedules a retry.
void UploadEngine::settleRefusal(Lock& lock, const std::string& id, std::stop_token stop) {
    DriveFile file;
    try {
        Unlocked u(lock);
        file = drive_.get(id, stop);
    } catch (...) {
        if (!isNotFound(std::current_exception())) throw;
        deleteLanded(lock, id, std::nullopt);
        return;
    }
    if (isInTrash(file)) {
        deleteLanded(lock, id, item(file));
        return;
    }
    keep(lock, id, file, "refused by the cloud");
}

}  // namespace tarvel
