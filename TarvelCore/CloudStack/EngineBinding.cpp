#include "CloudStack/EngineBinding.h"

#include "Platform/Cancelled.h"


namespace tarvel {

namespace {

void checkStop(const std::stop_token& stop) {
    if (stop.stop_requested()) throw Cancelled();
}

}  // namespace

Upload EngineBinding::stage(const StageRequest& r, std::stop_token stop) {
    checkStop(stop);
    return engine_->stage(r.contents, r.parentId, r.name, r.targetDriveId, r.baseVersion, r.baseHash, r.encrypt,
                          r.props, r.supersedes, r.id, r.shareContents, r.inBurst);
}

Upload EngineBinding::updatePending(const std::string& uploadId, const std::optional<std::string>& name,
                                    const std::optional<std::string>& parentId) {
    return engine_->updatePending(uploadId, name, parentId);
}

void EngineBinding::cancel(const std::string& uploadId) { engine_->cancel(uploadId); }

void EngineBinding::cancelTouching(const std::set<std::string>& driveIds, std::stop_token stop) {
    checkStop(stop);
    engine_->cancel(driveIds);
}

bool EngineBinding::cancelByUser(const std::string& uploadId, std::stop_token stop) {
    checkStop(stop);
    return engine_->cancelByUser(uploadId);
}

void EngineBinding::kickCreates() { engine_->kickCreates(); }

void EngineBinding::ensureCreated(const std::string& key, Duration within, std::stop_token stop) {
    engine_->ensureCreated(key, within, stop);
}

bool EngineBinding::renamePending(const std::string& driveId, const std::string& name,
                                  const std::optional<std::string>& encName, const std::string& parentId,
                                  std::stop_token stop) {
    return engine_->renamePending(driveId, name, encName, parentId, stop);
}

bool EngineBinding::dropCreate(const std::string& driveId, std::stop_token stop) {
    return engine_->dropCreate(driveId, stop);
}

void EngineBinding::queueDelete(const std::string& driveId, bool verify, bool holdWhileOpen) {
    engine_->queueDelete(driveId, verify, holdWhileOpen);
}

void EngineBinding::unqueueDelete(const std::string& driveId) { engine_->unqueueDelete(driveId); }

void EngineBinding::releaseOpen(const std::string& driveId) { engine_->releaseOpen(driveId); }

void EngineBinding::landDeletes(const std::string& at, const std::string& named, Duration within,
                                std::stop_token stop) {
    engine_->landDeletes(at, named, within, stop);
}

void EngineBinding::beginMove(std::stop_token stop) { engine_->beginMove(stop); }

void EngineBinding::endMove() { engine_->endMove(); }

std::set<std::string> EngineBinding::recentlyGone(const std::set<std::string>& driveIds) {
    return engine_->recentlyGone(driveIds);
}

void EngineBinding::queueMeta(const std::string& driveId, std::optional<int64_t> mode,
                              const std::optional<std::string>& quarantine, std::optional<SystemTime> modified) {
    engine_->queueMeta(driveId, mode, quarantine, modified);
}

void EngineBinding::setStat(const std::string& driveId, int64_t mode, std::stop_token stop) {
    checkStop(stop);
    engine_->setStat(driveId, mode);
}

}  // namespace tarvel
