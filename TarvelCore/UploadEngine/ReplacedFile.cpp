// Checks before and during a run that the cloud has not moved on: the file an
// overwrite replaces (else a conflict copy beside it), the folder a new file goes to
// (else the root, under a "recovered" name).
#include "UploadEngine/UploadEngine.h"

#include "CloudAccess/DriveError.h"
#include "Platform/Cancelled.h"
#include "Store/ConflictNames.h"

namespace tarvel {

namespace {
constexpr Duration kLiveParentAge = std::chrono::seconds(10);
constexpr size_t kLiveParentsCap = 10000;

bool isNotFound(const DriveError& e) { return e.kind() == DriveError::Kind::notFound; }
}  // namespace

bool UploadEngine::isInTrash(const DriveFile& file) {
    if (file.trashed.value_or(false)) return true;
    std::optional<Account> account;
    try {
        account = store_.account();
    } catch (...) {
        return false;
    }
    if (!account || !account->trashId || !file.parents || file.parents->empty()) return false;
    return file.parents->front() == *account->trashId;
}

Upload UploadEngine::remoteTarget(Lock& lock, const Upload& upload, std::stop_token stop) {
    if (!upload.targetDriveId || (!upload.baseVersion && !upload.baseHash)) return upload;
    std::optional<DriveFile> target;
    try {
        Unlocked u(lock);
        target = drive_.get(*upload.targetDriveId, stop);
    } catch (const DriveError& e) {
        if (!isNotFound(e)) throw;
    }
    if (target && !isInTrash(*target)) {
        std::string parent = target->parents && !target->parents->empty() ? target->parents->front() : "";
        if (!store_.inDeletedTree(parent)) {
            const bool sameVersion = upload.baseVersion == target->version;
            const bool sameHash = upload.baseHash && target->md5Checksum && *upload.baseHash == *target->md5Checksum;
            if (sameVersion || sameHash) return upload;
        }
    }
    return detachFromTarget(lock, upload, target.has_value());
}

Upload UploadEngine::detachFromTarget(Lock&, const Upload& upload, bool targetExists) {
    Upload u = upload;
    if (targetExists) u.name = ConflictName::make(u.name, hostName_, clock_.now());
    u.targetDriveId.reset();
    u.baseVersion.reset();
    u.baseHash.reset();
    u.sessionURL.reset();
    u.offset = 0;
    if (!store_.detachUpload(u.id, u.name)) throw Cancelled();
    return u;
}

Upload UploadEngine::recover(Lock& lock, const Upload& upload, std::stop_token stop) {
    std::optional<Account> account = store_.account();
    if (!account || upload.parentId == account->rootId) return upload;
    bool dead = account->trashId && upload.parentId == *account->trashId;
    if (!dead) dead = store_.inDeletedTree(upload.parentId);
    const int64_t pulls = pullCount();
    if (pulls != liveParentsPull_ || liveParents_.size() > kLiveParentsCap) {
        liveParents_.clear();
        liveParentsPull_ = pulls;
    }
    if (!dead) {
        auto live = liveParents_.find(upload.parentId);
        if (live != liveParents_.end() && clock_.uptime() - live->second <= kLiveParentAge) return upload;
        std::optional<DriveFile> folder;
        try {
            Unlocked u(lock);
            folder = drive_.get(upload.parentId, stop);
        } catch (const DriveError& e) {
            if (!isNotFound(e)) throw;
        }
        dead = !folder || isInTrash(*folder);
        if (!dead) {
            if (pullCount() == pulls && pulls == liveParentsPull_) liveParents_[upload.parentId] = clock_.uptime();
            return upload;
        }
    }
    Upload u = upload;
    u.parentId = account->rootId;
    u.name = store_.freeName(upload.name, "recovered", account->rootId);
    if (!store_.moveUpload(u.id, u.parentId, u.name)) throw Cancelled();
    return u;
}

}  // namespace tarvel
