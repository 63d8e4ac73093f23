#include "CloudStack/EngineBinding.h"

#include "Platform/Cancelled.h"

#include <cerrno>
#include <system_error>

namespace tarvel {

namespace {

void checkStop(const std::stop_token& stop) {
    if (stop.stop_requested()) throw Cancelled();
}

}  // namespace

void EngineBinding::queuesNotWired() { throw std::system_error(ENOSYS, std::generic_category(), "queue not wired"); }

Upload EngineBinding::stage(const StageRequest& r, std::stop_token stop) {
    checkStop(stop);
    return engine_->stage(r.contents, r.parentId, r.name, r.targetDriveId, r.baseVersion, r.baseHash, r.encrypt,
                          r.props, r.supersedes, r.id);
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

void EngineBinding::kickCreates() { queuesNotWired(); }
void EngineBinding::ensureCreated(const std::string&, Duration, std::stop_token) { queuesNotWired(); }
bool EngineBinding::renamePending(const std::string&, const std::string&, const std::optional<std::string>&,
                                  const std::string&, std::stop_token) {
    queuesNotWired();
}
bool EngineBinding::dropCreate(const std::string&, std::stop_token) { queuesNotWired(); }
void EngineBinding::queueDelete(const std::string&, bool, bool) { queuesNotWired(); }
void EngineBinding::unqueueDelete(const std::string&) { queuesNotWired(); }
void EngineBinding::releaseOpen(const std::string&) { queuesNotWired(); }
void EngineBinding::landDeletes(const std::string&, const std::string&, Duration, std::stop_token) {
    queuesNotWired();
}
void EngineBinding::beginMove(std::stop_token) { queuesNotWired(); }
void EngineBinding::endMove() { queuesNotWired(); }
std::set<std::string> EngineBinding::recentlyGone(const std::set<std::string>&) { queuesNotWired(); }

void EngineBinding::queueMeta(const std::string& driveId, std::optional<int64_t> mode,
                              const std::optional<std::string>& quarantine, std::optional<SystemTime> modified) {
    engine_->queueMeta(driveId, mode, quarantine, modified);
}

void EngineBinding::setStat(const std::string& driveId, int64_t mode, std::stop_token stop) {
    checkStop(stop);
    engine_->setStat(driveId, mode);
}

}  // namespace tarvel
