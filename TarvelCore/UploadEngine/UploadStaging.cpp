// Staging: new content enters the engine as a durable plain copy in the staging
// folder and a queued row; renames of pending uploads.
#include "UploadEngine/UploadEngine.h"

#include "CloudAccess/EngineError.h"
#include "Encryption/TDE1.h"
#include "Encryption/TDKeys.h"
#include "Platform/FileOps.h"
#include "Store/MimeTypes.h"
#include "Store/StoreError.h"
#include "UploadEngine/StagedCopy.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

namespace tarvel {

void UploadEngine::removeStaged(const std::optional<std::string>& localPath) {
    if (!localPath) return;
    ::unlink(localPath->c_str());
    ::unlink(UploadSource::headerPath(*localPath).c_str());
}

void UploadEngine::newFileKey(const std::filesystem::path& staged) {
    std::optional<SymmetricKey> mk = masterKey_ ? masterKey_() : std::nullopt;
    if (!mk) throw EngineError(EngineError::Kind::locked);
    SymmetricKey fk = SymmetricKey::random();
    TDE1::Header header(fk, *mk);
    if (!FileOps::atomicWrite(UploadSource::headerPath(staged), header.bytes(), true))
        throw std::system_error(errno, std::system_category(), "write header");
}

Upload UploadEngine::stage(const std::filesystem::path& contents, const std::string& parentId, const std::string& name,
                           const std::optional<std::string>& targetDriveId, std::optional<int64_t> baseVersion,
                           const std::optional<std::string>& givenHash, bool encrypt,
                           const std::optional<std::map<std::string, std::string>>& props,
                           const std::optional<std::string>& supersedes, const std::string& id) {
    // The copy and its fsyncs are the slow part of staging: they run without the engine
    // lock so running uploads go on meanwhile. The start sweep leaves a copy in the
    // making alone.
    const std::filesystem::path dest = stagingDir_ / id;
    Lock lock(mutex_);
    if (!stagingNow_.insert(id).second) throw std::invalid_argument("the upload is being staged already: " + id);
    struct Staging {
        UploadEngine& engine;
        const std::string& id;
        ~Staging() { engine.stagingNow_.erase(id); }  // under the lock again by then
    } staging{*this, id};
    SystemTime createdAt = clock_.now();
    std::optional<std::string> target = targetDriveId;
    std::optional<std::string> baseHash = givenHash;
    Upload row;
    // The row is written only once the copy is durable; a failed write leaves no copy.
    auto enqueue = [&] {
        try {
            row = Upload(dest.string(), parentId, target, name, int64_t(std::filesystem::file_size(dest)),
                         MIME::of(name), baseVersion, encrypt, id, createdAt);
            row.baseHash = baseHash;
            if (props) row.props = nlohmann::json(*props).dump();
            store_.enqueue(row);
        } catch (...) {
            removeStaged(dest.string());
            throw;
        }
    };
    {
        Unlocked u(lock);
        std::filesystem::create_directories(stagingDir_);
        removeStaged(dest.string());
        if (encrypt) {
            StagedCopy::copy(contents, dest);
            try {
                newFileKey(dest);
                StagedCopy::syncPath(stagingDir_);
            } catch (...) {
                removeStaged(dest.string());
                throw;
            }
        } else {
            StagedCopy::copyAndSyncFolder(contents, dest);
        }
        // Without an older upload to take over from, nothing of the row depends on the
        // engine's state, so its (synced) write need not hold the lock either.
        if (!supersedes) enqueue();
    }
    bool cancelOlder = false;
    if (supersedes) {
        waitRowWrite(lock, *supersedes);
        if (std::optional<Upload> older = store_.upload(*supersedes)) {
            if (older->state == UploadState::done) {
                if (older->resultDriveId && (!targetDriveId || *targetDriveId == *older->resultDriveId)) {
                    target = older->resultDriveId;
                    if (older->resultVersion) baseVersion = older->resultVersion;
                    if (older->resultHash) baseHash = older->resultHash;
                }
            } else if (targetDriveId) {
                if (older->targetDriveId == targetDriveId) {
                    if (older->baseVersion) baseVersion = older->baseVersion;
                    if (older->baseHash) baseHash = older->baseHash;
                }
            } else {
                createdAt = older->createdAt;
                cancelOlder = true;
            }
        }
        enqueue();
    }

    if (cancelOlder) {
        try {
            cancelLocked(lock, *supersedes);
        } catch (...) {
        }
    }
    if (target) {
        std::set<std::string> keep;
        for (auto& [rid, r] : running_) keep.insert(rid);
        for (const Upload& u : interrupted_) keep.insert(u.id);
        std::vector<Upload> retired;
        try {
            retired = store_.supersede(*target, id, keep);
        } catch (...) {
        }
        for (const Upload& u : retired)
            if (!u.sessionURL) removeStaged(u.localPath);
        kickLocked(lock, false);
    } else {
        if (mayHaveDeletes_) {
            try {
                std::vector<std::string> blocking = deletesBlocking(lock, parentId, name);
                if (!blocking.empty()) hurryDeletes(lock, blocking);
            } catch (...) {
            }
        }
        if (newQuiet_ > 0) noteNewStage(lock);
        else kickLocked(lock, false);
    }
    notify();
    return row;
}

Upload UploadEngine::updatePending(const std::string& id, const std::optional<std::string>& name,
                                   const std::optional<std::string>& parentId) {
    Lock lock(mutex_);
    // The whole row is written back: a write of the run in flight must not be undone.
    waitRowWrite(lock, id);
    std::optional<Upload> row = store_.upload(id);
    if (!row) throw StoreError::notFound(id);
    if (row->state == UploadState::done) {
        if (row->renamedLate) {
            row->renamedLate = false;
            store_.saveUpload(*row);
        }
        return *row;
    }
    if (name) {
        row->name = *name;
        row->mime = MIME::of(*name);
    }
    if (parentId) row->parentId = *parentId;
    if (row->sessionURL || running_.count(id)) row->renamedLate = true;
    store_.saveUpload(*row);
    return *row;
}

}  // namespace tarvel
