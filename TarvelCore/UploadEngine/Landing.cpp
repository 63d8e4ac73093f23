// Both ends of one upload's session: the cloud metadata it starts with, and landing
// the finished file (late renames first, then the completion in the store).
#include "UploadEngine/UploadEngine.h"

#include "CloudAccess/EngineError.h"
#include "Encryption/DriveNameCipher.h"
#include "Encryption/TDKeys.h"
#include "Encryption/TDNames.h"
#include "Platform/FileOps.h"
#include "Platform/JsonInput.h"

#include <nlohmann/json.hpp>

#include <system_error>

namespace tarvel {

namespace {

constexpr Duration kRenameWait = std::chrono::seconds(30);

// True for the error a file system gives when a move would cross devices; callers then give up the
// move instead of trying it again.
bool isCrossDevice(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error& e) {
        return e.code() == std::errc::cross_device_link;
    } catch (...) {
        return false;
    }
}

}  // namespace

std::optional<SymmetricKey> UploadEngine::nameKey() const {
    std::optional<SymmetricKey> mk = masterKey_ ? masterKey_() : std::nullopt;
    if (!mk) return std::nullopt;
    return TDKeys::nameKey(*mk);
}

Item UploadEngine::item(const DriveFile& file) {
    std::optional<SymmetricKey> mk = Item::encryptedOnCloud(file) && masterKey_ ? masterKey_() : std::nullopt;
    if (mk) return Item::fromDrive(file, DriveNameCipher::forMasterKey(*mk));
    return Item::fromDrive(file, DriveNameCipher());
}

// Builds one of two shapes. A replacement (targetDriveId set) carries the base version and hash it
// was made from, while a new file carries its name, parent and properties. An encrypted upload
// needs the name key and throws locked without it, which fail turns into a retry ten minutes
// later.
DriveMetadata UploadEngine::uploadProperties(const Upload& upload, int64_t plainSize) {
    DriveMetadata m;
    std::optional<SymmetricKey> key;
    std::map<std::string, std::optional<std::string>> marks;
    if (upload.encrypt) {
        key = nameKey();
        if (!key) throw EngineError(EngineError::Kind::locked);
        marks["tdEnc"] = "1";
        marks["tdSize"] = TDNames::encSize(uint64_t(plainSize), *key);
    }
    if (upload.targetDriveId) {
        if (upload.encrypt) {
            m.appProperties = marks;
            std::optional<Item> stored = store_.item(*upload.targetDriveId);
            // A replacement normally sends no name. It sends an encrypted one when the stored item
            // is still plain or marked as tampered.
            if (stored && (!stored->isEncrypted || stored->tampered)) m.name = TDNames::encName(upload.name, *key);
        }
        m.baseVersion = upload.baseVersion;
        m.baseHash = upload.baseHash;
    } else {
        m.name = upload.encrypt ? TDNames::encName(upload.name, *key) : upload.name;
        m.parents = std::vector<std::string>{upload.parentId};
        std::map<std::string, std::optional<std::string>> props;
        if (upload.props) {
            for (auto& [k, v] : JsonInput::parse(*upload.props).get<std::map<std::string, std::string>>())
                props[k] = v;
        }
        // The marks go in last, so they win over an entry of the same name in upload.props.
        for (auto& [k, v] : marks) props[k] = v;
        if (!props.empty()) m.appProperties = props;
    }
    if (upload.localPath) {
        if (std::optional<SystemTime> t = FileOps::modified(*upload.localPath)) {
            // A time at or before the epoch, or 24 hours or more ahead of the clock, is left out
            // rather than passed on: a file dated two days from now goes up without one.
            if (t->time_since_epoch().count() > 0 && *t < clock_.now() + std::chrono::hours(24))
                m.modifiedTime = DriveMetadata::formatTime(*t);
        }
    }
    return m;
}

// Brings the cloud file to the row's name and folder, and returns it unchanged when both already
// match. The lock is released around the requests, so the row may change meanwhile; callers
// confirm through clearRenamedLate, passing the name and folder they asked for.
DriveFile UploadEngine::renameLate(Lock& lock, const Upload& upload, const DriveFile& file, std::stop_token stop) {
    std::optional<SymmetricKey> mk = masterKey_ ? masterKey_() : std::nullopt;
    std::optional<SymmetricKey> key = mk ? std::optional(TDKeys::nameKey(*mk)) : std::nullopt;
    Item current = mk ? Item::fromDrive(file, DriveNameCipher::forMasterKey(*mk)) : Item::fromDrive(file, DriveNameCipher());
    const bool sameName = current.name == upload.name;
    // Only the first parent counts. A file with none never equals parentId, so it is treated as a
    // move with no folder to remove.
    std::optional<std::string> parent =
        file.parents && !file.parents->empty() ? std::optional(file.parents->front()) : std::nullopt;
    const bool sameParent = parent == upload.parentId;
    if (sameParent && sameName) return file;
    std::optional<std::string> newName;
    if (!sameName) {
        if (upload.encrypt) {
            if (!key) throw EngineError(EngineError::Kind::locked);
            newName = TDNames::encName(upload.name, *key);
        } else {
            newName = upload.name;
        }
    }
    if (!sameParent) {
        ensureCreated(lock, upload.parentId, kRenameWait, stop);
        try {
            Unlocked u(lock);
            return drive_.update(file.id, newName, {upload.parentId},
                                 parent ? std::vector<std::string>{*parent} : std::vector<std::string>{}, std::nullopt,
                                 stop);
        } catch (...) {
            // When the move is impossible but the name also differs, fall through and rename the
            // file where it lies. With no new name nothing is left to try, so the error goes to
            // the caller.
            if (!newName || !isCrossDevice(std::current_exception())) throw;
        }
    }
    Unlocked u(lock);
    return drive_.update(file.id, newName, {}, {}, std::nullopt, stop);
}

// Renames a new file if its row asks for it, then records the completion, then deals with what is
// left over. Replacements skip the rename.
void UploadEngine::land(Lock& lock, const Upload& upload, DriveFile file, std::stop_token stop) {
    std::exception_ptr renameError;
    std::optional<Upload> pending;
    if (!upload.targetDriveId) {
        try {
            while (true) {
                // Read again on each pass, since a rename can arrive while the lock is released;
                // the loop ends when the row is gone or no longer flagged.
                std::optional<Upload> row = store_.upload(upload.id);
                if (!row || !row->renamedLate) break;
                pending = row;
                landDeletes(lock, row->parentId, row->name, kRenameWait, stop);
                file = renameLate(lock, *row, file, stop);
                // The flag goes only once the cloud has the name, and only while the
                // row still asks for that name: a crash or a later rename keeps it.
                if (store_.clearRenamedLate(row->id, row->name, row->parentId)) pending.reset();
            }
        } catch (...) {
            // Kept for later: the content is already in the cloud, so a failed rename must not
            // stop the completion from being recorded.
            renameError = std::current_exception();
        }
    }
    const bool recorded = finish(lock, upload.id, file);
    // Nothing was recorded for this upload. A replaced file that awaits deletion gets its delete
    // rebased onto the version just uploaded; a newly created file is queued for deletion, or it
    // would stay behind in the cloud.
    if (!recorded) {
        if (upload.targetDriveId && *upload.targetDriveId == file.id) {
            try {
                if (store_.isPendingDelete(file.id))
                    store_.pool().write([&](db::WriteTx& tx) { store_.rebaseDelete(tx, file.id, file.version, file.md5Checksum); });
            } catch (...) {
            }
        } else if (!upload.targetDriveId) {
            try {
                queueRemoteDelete(lock, file);
            } catch (...) {
            }
        }
        return;
    }
    // A move the cloud cannot make is given up; other failures stay flagged for the
    // tick's retry.
    if (renameError && pending && isCrossDevice(renameError)) {
        try {
            store_.clearRenamedLate(pending->id, pending->name, pending->parentId);
        } catch (...) {
        }
    }
}

bool UploadEngine::finish(Lock& lock, const std::string& id, const DriveFile& file) {
    const Item landed = item(file);
    std::optional<UploadCompletion> done = writeRowUnlocked(lock, id, [&] {
        std::optional<UploadCompletion> recorded = store_.recordCompletion(id, file, landed);
        // Without the lock too: an unlink waits for the staging folder, which stages
        // are writing to, and nothing else uses the copies of finished rows.
        if (recorded) {
            // Older edits may have left anything behind; this upload's own files are
            // known (no header for a plain one: no failing unlink per file).
            for (const Upload& d : recorded->dropped) removeStaged(d.localPath);
            removeStaged(recorded->upload);
        }
        return recorded;
    });
    if (!done) return false;
    // Copied out because the chore outlives done.
    std::vector<std::string> sessions;
    for (const Upload& d : done->dropped)
        if (d.sessionURL) sessions.push_back(*d.sessionURL);
    // Sessions of dropped edits may hold server-side parts (SFTP part files).
    if (!sessions.empty())
        addChoreLocked(lock, [this, sessions](std::stop_token stop) {
            for (const std::string& s : sessions) {
                // Caught one by one, so a session that cannot be discarded does not keep the rest.
                try {
                    drive_.discard(s, stop);
                } catch (...) {
                }
            }
        });
    notify();
    return true;
}

void UploadEngine::retryLateRenames(Lock& lock, std::stop_token stop) {
    std::vector<Upload> late;
    try {
        late = store_.lateRenames();
    } catch (...) {
    }
    for (const Upload& u : late) {
        if (stop.stop_requested()) return;
        std::optional<Account> account;
        try {
            account = store_.account();
        } catch (...) {
        }
        // A folder the store does not know cannot take the file, so the request is dropped. The
        // check is skipped for the root folder, and when the account cannot be read.
        if (account && u.parentId != account->rootId) {
            bool folderKnown = false;
            try {
                folderKnown = store_.item(u.parentId).has_value();
            } catch (...) {
            }
            if (!folderKnown) {
                try {
                    store_.clearRenamedLate(u.id, u.name, u.parentId);
                } catch (...) {
                }
                continue;
            }
        }
        if (!u.resultDriveId) continue;
        DriveFile file;
        try {
            Unlocked unlocked(lock);
            // Fetched afresh because renameLate compares against the cloud's present name and
            // parents.
            file = drive_.get(*u.resultDriveId, stop);
        } catch (...) {
            continue;
        }
        try {
            landDeletes(lock, u.parentId, u.name, kRenameWait, stop);
            DriveFile renamed = renameLate(lock, u, file, stop);
            // False when the row has come to ask for something else meanwhile: the flag then
            // stays, and a later call tries the newer name.
            if (store_.clearRenamedLate(u.id, u.name, u.parentId)) {
                try {
                    store_.upsert({item(renamed)}, false);
                } catch (...) {
                }
                notify();
            }
        } catch (...) {
            if (isCrossDevice(std::current_exception())) {
                try {
                    store_.clearRenamedLate(u.id, u.name, u.parentId);
                } catch (...) {
                }
            }
        }
    }
}

}  // namespace tarvel
