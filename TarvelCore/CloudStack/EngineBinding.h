// The drive volume's view of its cloud's upload engine: VolumeEngine, forwarded to
// the UploadEngine of the same stack.
// Thread-safe as the engine is. REQUIRES: the engine outlives the binding (it holds
// a share of it).
#pragma once

#include "DriveVolume/VolumeEngine.h"
#include "UploadEngine/UploadEngine.h"

#include <memory>

namespace tarvel {

// Adapts one upload engine to the interface through which a drive volume stages, renames, cancels
// and deletes. The constructor takes the engine once and nothing here replaces it, so a volume
// talks to the same engine for as long as it holds the binding. That pointer is the only state:
// the binding itself doesn't pair beginMove with endMove or queueDelete with unqueueDelete, so
// callers keep that order.
class EngineBinding final : public VolumeEngine {
public:
    // Explicit, so a shared pointer never turns into a binding unasked. Null isn't checked for
    // here.
    explicit EngineBinding(std::shared_ptr<UploadEngine> engine) : engine_(std::move(engine)) {}

    Upload stage(const StageRequest& request, std::stop_token stop) override;
    // Name and parent are separate optionals, so one call can carry a rename, a move, both or
    // neither.
    Upload updatePending(const std::string& uploadId, const std::optional<std::string>& name,
                         const std::optional<std::string>& parentId) override;
    void cancel(const std::string& uploadId) override;
    void cancelTouching(const std::set<std::string>& driveIds, std::stop_token stop) override;
    bool cancelByUser(const std::string& uploadId, std::stop_token stop) override;

    void kickCreates() override;
    void ensureCreated(const std::string& key, Duration within, std::stop_token stop) override;
    bool renamePending(const std::string& driveId, const std::string& name, const std::optional<std::string>& encName,
                       const std::string& parentId, std::stop_token stop) override;
    bool dropCreate(const std::string& driveId, std::stop_token stop) override;

    void queueDelete(const std::string& driveId, bool verify, bool holdWhileOpen) override;
    void unqueueDelete(const std::string& driveId) override;
    void releaseOpen(const std::string& driveId) override;
    void landDeletes(const std::string& at, const std::string& named, Duration within, std::stop_token stop) override;
    void beginMove(std::stop_token stop) override;
    void endMove() override;
    std::set<std::string> recentlyGone(const std::set<std::string>& driveIds) override;

    void queueMeta(const std::string& driveId, std::optional<int64_t> mode, const std::optional<std::string>& quarantine,
                   std::optional<SystemTime> modified) override;
    void setStat(const std::string& driveId, int64_t mode, std::stop_token stop) override;

private:
    std::shared_ptr<UploadEngine> engine_;
};

}  // namespace tarvel
