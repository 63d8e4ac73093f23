// Abandoned sessions: uploads cancelled or superseded while a resumable session was
// open stay done with their session until the cloud has said what became of it.
#include "UploadEngine/UploadEngine.h"

#include "CloudAccess/DriveError.h"
#include "CloudAccess/EngineError.h"

namespace tarvel {

std::optional<DriveFile> UploadEngine::sessionResult(Lock& lock, const Upload& upload, const std::string& session,
                                                     std::stop_token stop) {
    if (!upload.localPath || !std::filesystem::exists(*upload.localPath)) return std::nullopt;
    UploadSource source = UploadSource::make(*upload.localPath, upload.encrypt, masterKey_);
    try {
        UploadStatus status;
        {
            Unlocked u(lock);
            status = drive_.queryUploadStatus(session, source.total, stop);
        }
        if (status.isComplete()) return status.file;
        return std::nullopt;
    } catch (const DriveError& e) {
        if (e.kind() != DriveError::Kind::uploadSessionExpired) throw;
    }
    if (!upload.targetDriveId) return std::nullopt;
    DriveMetadata metadata = uploadProperties(upload, source.plainSize);
    Unlocked u(lock);
    return drive_.alreadyUploaded(metadata, upload.targetDriveId, source.total,
                                  [&source](int64_t offset, size_t count) { return source.read(offset, count); }, stop);
}

void UploadEngine::resolveSession(Lock& lock, const Upload& upload, std::stop_token stop) {
    if (resolving_.count(upload.id)) return;
    resolving_.insert(upload.id);
    struct Leave {
        std::set<std::string>& set;
        std::string id;
        ~Leave() { set.erase(id); }
    } leave{resolving_, upload.id};

    std::optional<Upload> row = store_.upload(upload.id);
    if (!row || !row->sessionURL || row->resultDriveId) return;
    std::optional<DriveFile> landed;
    try {
        landed = sessionResult(lock, *row, *row->sessionURL, stop);
    } catch (...) {
        if (isTransient(std::current_exception())) throw;
        landed.reset();
    }
    if (!canRunLocked(lock)) return;
    if (landed && !row->targetDriveId) {
        try {
            queueRemoteDelete(lock, *landed);
        } catch (...) {
        }
    }
    std::optional<Item> landedItem;
    if (landed) landedItem = item(*landed);
    if (!store_.resolveSession(row->id, landed, landedItem)) return;
    if (!landed) {
        Unlocked u(lock);
        try {
            drive_.discard(*row->sessionURL, stop);
        } catch (...) {
        }
    }
    removeStaged(*row);
    notify();
}

void UploadEngine::resolveSessions(const std::optional<Upload>& upload, bool strict, std::stop_token stop) {
    Lock lock(mutex_);
    resolveSessionsLocked(lock, upload, strict, stop);
}

void UploadEngine::resolveSessionsLocked(Lock& lock, const std::optional<Upload>& upload, bool strict,
                                         std::stop_token stop) {
    auto read = [&] {
        if (!upload) return store_.openSessions(std::nullopt, std::nullopt, std::nullopt);
        if (upload->targetDriveId) return store_.openSessions(upload->targetDriveId, std::nullopt, std::nullopt);
        return store_.openSessions(std::nullopt, upload->parentId, upload->name);
    };
    for (const Upload& row : read()) {
        if (running_.count(row.id)) continue;
        if (!canRunLocked(lock)) break;
        try {
            resolveSession(lock, row, stop);
        } catch (...) {
            if (strict) throw;
        }
    }
    if (strict && upload && !read().empty()) throw EngineError(EngineError::Kind::busy);
}

}  // namespace tarvel
