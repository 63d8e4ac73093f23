// Staging: new content enters the engine as a durable plain copy in the staging
// folder and a queued row; renames of pending uploads.
#include "UploadEngine/UploadEngine.h"

#include "CloudAccess/EngineError.h"
#include "Encryption/TDE1.h"
#include "Encryption/TDKeys.h"
#include "Platform/DurableFile.h"
#include "Platform/FileOps.h"
#include "Platform/JsonInput.h"
#include "Store/MimeTypes.h"
#include "Store/StoreError.h"
#include "Platform/StagedCopy.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

namespace tarvel {

void UploadEngine::removeStaged(const std::optional<std::string>& localPath) {
    if (!localPath) return;
    ::unlink(localPath->c_str());
    ::unlink(UploadSource::headerPath(*localPath).c_str());
    ::unlink(notePath(*localPath).c_str());
}

void UploadEngine::removeStaged(const Upload& u) {
    if (!u.localPath) return;
    if (u.encrypt) {
        removeStaged(u.localPath);
        return;
    }
    ::unlink(u.localPath->c_str());
    ::unlink(notePath(*u.localPath).c_str());
}

std::filesystem::path UploadEngine::notePath(const std::filesystem::path& staged) {
    std::filesystem::path p = staged;
    p += ".json";
    return p;
}

std::optional<std::string> UploadEngine::notedName(const std::filesystem::path& staged) {
    // A note is one short name; anything larger is not one.
    constexpr uintmax_t kMaxNoteBytes = 64 * 1024;
    std::error_code ec;
    const std::filesystem::path note = notePath(staged);
    if (std::filesystem::file_size(note, ec) > kMaxNoteBytes || ec) return std::nullopt;
    std::optional<std::string> bytes = FileOps::readAll(note);
    if (!bytes) return std::nullopt;
    const nlohmann::json j = JsonInput::parseOrDiscarded(*bytes);
    if (!j.is_object()) return std::nullopt;
    auto name = j.find("name");
    if (name == j.end() || !name->is_string()) return std::nullopt;
    return name->get<std::string>();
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
                           const std::optional<std::string>& targetDriveId, std::optional<int64_t> givenVersion,
                           const std::optional<std::string>& givenHash, bool encrypt,
                           const std::optional<std::map<std::string, std::string>>& props,
                           const std::optional<std::string>& supersedes, const std::string& id,
                           bool shareContents, bool inBurst) {
    // The copy and its fsyncs are the slow part of staging: they run without the engine
    // lock so running uploads go on meanwhile. The start sweep leaves a copy in the
    // making alone.
    const std::filesystem::path dest = stagingDir_ / id;
    // A new file's stage counts as on its way to the batch from here: the stages of a
    // burst that wait for the engine lock are waited for too.
    struct Entered {
        StageBatch* batch;
        ~Entered() {
            if (batch) batch->leave();
        }
    } entered{supersedes ? nullptr : &stageBatch_};
    if (entered.batch) stageBatch_.enter();
    Lock lock(mutex_);
    if (!stagingNow_.insert(id).second) throw std::invalid_argument("the upload is being staged already: " + id);
    struct Staging {
        UploadEngine& engine;
        const std::string& id;
        ~Staging() { engine.stagingNow_.erase(id); }  // under the lock again by then
    } staging{*this, id};
    const SystemTime stagedAt = clock_.now();
    const Duration stagedUptime = clock_.uptime();
    SystemTime createdAt = stagedAt;
    std::optional<std::string> target = targetDriveId;
    std::optional<int64_t> baseVersion = givenVersion;
    std::optional<std::string> baseHash = givenHash;
    Upload row;
    // The row is written only once the copy is durable; a failed write leaves no copy.
    auto makeRow = [&] {
        Upload made(dest.string(), parentId, target, name, int64_t(std::filesystem::file_size(dest)), MIME::of(name),
                    baseVersion, encrypt, id, createdAt);
        made.baseHash = baseHash;
        if (props) made.props = nlohmann::json(*props).dump();
        return made;
    };
    {
        Unlocked u(lock);
        std::filesystem::create_directories(stagingDir_);
        // A leftover at the fresh id's name (an earlier attempt cut short) is replaced
        // by the copy itself; its header by the new one.
        auto copyDurably = [&] {
            if (shareContents) StagedCopy::share(contents, dest);
            else StagedCopy::copy(contents, dest);
            try {
                if (encrypt) newFileKey(dest);
            } catch (...) {
                removeStaged(dest.string());
                throw;
            }
        };
        if (!supersedes) {
            // Without an older upload to take over from, nothing of the row depends on
            // the engine's state: it is recorded with the other new stages of the
            // moment, after one sync of the folder for all their copies.
            try {
                copyDurably();
                row = makeRow();
            } catch (...) {
                removeStaged(dest.string());
                throw;
            }
            try {
                entered.batch = nullptr;
                stageBatch_.join(row, inBurst);
            } catch (...) {
                removeStaged(dest.string());
                throw;
            }
        } else if (shareContents && !encrypt) {
            StagedCopy::shareAndSyncFolder(contents, dest);
        } else if (!encrypt) {
            StagedCopy::copyAndSyncFolder(contents, dest);
        } else {
            copyDurably();
            if (!DurableFile::syncFolderShared(stagingDir_)) {
                const int err = errno;
                removeStaged(dest.string());
                throw std::system_error(err, std::system_category(), "fsync " + stagingDir_.string());
            }
        }
    }
    bool cancelOlder = false;
    // A new file saved again while its first upload runs: that run stops before the new
    // row is decided. Taken away mid-flight instead, it could still land (a second
    // file, then queued for deletion, under the name the new upload needs) or leave
    // the part file of a session it had not recorded yet.
    std::optional<StoppedRun> stopped;
    if (supersedes && !targetDriveId && running_.count(*supersedes)) stopped.emplace(*this, lock, *supersedes);
    if (supersedes) {
        waitRowWrite(lock, *supersedes);
        // The older row is read in the transaction that inserts the new one: a run
        // landing meanwhile (its completion is written without the engine lock) either
        // shows here as done or rebases the new row, so no edit starts from a base the
        // cloud has already left behind.
        auto build = [&](const std::optional<Upload>& older) {
            target = targetDriveId;
            baseVersion = givenVersion;
            baseHash = givenHash;
            createdAt = stagedAt;
            cancelOlder = false;
            if (older) {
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
            return makeRow();
        };
        try {
            row = store_.enqueueAfter(*supersedes, build);
        } catch (...) {
            removeStaged(dest.string());
            throw;
        }
    }
    // Not synced: it only matters if the store loses the row, and a note lost with it
    // leaves the copy to the sweep as before.
    const std::string note =
        nlohmann::json{{"name", name}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (!FileOps::writeNew(notePath(dest), note) && errno == EEXIST) {
        ::unlink(notePath(dest).c_str());
        FileOps::writeNew(notePath(dest), note);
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
            if (!u.sessionURL) removeStaged(u);
        kickLocked(lock, false);
    } else {
        if (mayHaveDeletes_) {
            try {
                std::vector<std::string> blocking = deletesBlocking(lock, parentId, name);
                if (!blocking.empty()) hurryDeletes(lock, blocking);
            } catch (...) {
            }
        }
        if (newQuiet_ > 0 && row.size <= smallFileLimit) noteNewStage(lock, stagedUptime);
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
