// What a drive volume asks of its cloud's upload engine and queues. The volume knows
// the engine only through this interface, so this layer never depends on the engine;
// the layer that builds a cloud's services binds the real engine to it.
//
// Every operation may block (the engine does its own work, or waits for the cloud);
// the volume calls them without holding its own lock. Implementations are shared by
// many threads and guard their own state. Errors: store errors, EngineError (busy
// when an awaited step did not finish in time), std::system_error with a POSIX code
// (EIO from queueDelete on a stopped engine or a changed drive root), Cancelled when
// the stop token asked to stop.
#pragma once

#include "Platform/Clock.h"
#include "Store/Upload.h"

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

namespace tarvel {

class VolumeEngine {
public:
    virtual ~VolumeEngine() = default;

    // What to stage: copied into the engine's staging folder under `id` and recorded
    // as a queued upload row.
    struct StageRequest {
        std::filesystem::path contents;
        std::string parentId;
        std::string name;
        std::optional<std::string> targetDriveId;
        std::optional<int64_t> baseVersion;
        std::optional<std::string> baseHash;
        bool encrypt = false;
        std::optional<std::map<std::string, std::string>> props;
        std::optional<std::string> supersedes;
        std::string id;
        // `contents` is a scratch copy that is detached before its bytes change again,
        // so the staged copy may share its file.
        bool shareContents = false;
        // Staged by a background close, one of a burst: nobody waits for it, so the
        // engine may hold it a moment to record it together with the others.
        bool inBurst = false;
        friend bool operator==(const StageRequest&, const StageRequest&) = default;
    };

    // ---- Uploads ------------------------------------------------------------------
    // Stages a copy for upload and returns the row written.
    virtual Upload stage(const StageRequest& request, std::stop_token stop) = 0;
    // Renames or moves an upload that has not landed; returns the row.
    virtual Upload updatePending(const std::string& uploadId, const std::optional<std::string>& name,
                                 const std::optional<std::string>& parentId) = 0;
    virtual void cancel(const std::string& uploadId) = 0;
    // Cancels the unfinished uploads into or onto any of the ids.
    virtual void cancelTouching(const std::set<std::string>& driveIds, std::stop_token stop) = 0;
    // False when the row is gone or done.
    virtual bool cancelByUser(const std::string& uploadId, std::stop_token stop) = 0;

    // ---- Creates --------------------------------------------------------------------
    virtual void kickCreates() = 0;
    // Returns once the key has no pending create; EngineError busy after `within`.
    virtual void ensureCreated(const std::string& key, Duration within, std::stop_token stop) = 0;
    virtual bool renamePending(const std::string& driveId, const std::string& name,
                               const std::optional<std::string>& encName, const std::string& parentId,
                               std::stop_token stop) = 0;
    virtual bool dropCreate(const std::string& driveId, std::stop_token stop) = 0;

    // ---- Deletes ----------------------------------------------------------------------
    virtual void queueDelete(const std::string& driveId, bool verify, bool holdWhileOpen) = 0;
    virtual void unqueueDelete(const std::string& driveId) = 0;
    virtual void releaseOpen(const std::string& driveId) = 0;
    // On a path-addressed cloud, waits until the pending deletes that hold the name in
    // the folder (under the cloud's NameRule) have landed; EngineError busy after
    // `within`.
    virtual void landDeletes(const std::string& at, const std::string& named, Duration within,
                             std::stop_token stop) = 0;
    virtual void beginMove(std::stop_token stop) = 0;
    virtual void endMove() = 0;
    // Those of the ids whose delete landed in the cloud within the last 120 s. Never
    // waits for the engine's other work.
    virtual std::set<std::string> recentlyGone(const std::set<std::string>& driveIds) = 0;

    // ---- Metadata -----------------------------------------------------------------------
    virtual void queueMeta(const std::string& driveId, std::optional<int64_t> mode,
                           const std::optional<std::string>& quarantine, std::optional<SystemTime> modified) = 0;
    virtual void setStat(const std::string& driveId, int64_t mode, std::stop_token stop) = 0;
};

}  // namespace tarvel
