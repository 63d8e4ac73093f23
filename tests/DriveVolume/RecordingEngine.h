// A stand-in for the upload engine as the volume sees it: records every call in
// order ("stage <name> in <parent>", "landDeletes <folder> <name>", ...), writes a
// queued uploads row for each staged copy (as the engine does), and answers what a
// test scripts: failures, recently gone ids.
#pragma once

#include "CloudAccess/EngineError.h"
#include "DriveVolume/VolumeEngine.h"
#include "Store/MetadataStore.h"
#include "Store/StoreError.h"

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tarvel::testing {

class RecordingEngine final : public VolumeEngine {
public:
    explicit RecordingEngine(std::shared_ptr<MetadataStore> store) : store_(std::move(store)) {}

    std::vector<std::string> calls() const {
        std::lock_guard l(mutex_);
        return calls_;
    }
    std::vector<StageRequest> staged() const {
        std::lock_guard l(mutex_);
        return staged_;
    }
    void failStage(std::exception_ptr e) {
        std::lock_guard l(mutex_);
        stageError_ = std::move(e);
    }
    void failLandDeletes(std::exception_ptr e) {
        std::lock_guard l(mutex_);
        landError_ = std::move(e);
    }
    void setRecentlyGone(std::set<std::string> ids) {
        std::lock_guard l(mutex_);
        gone_ = std::move(ids);
    }

    // Runs inside the next stage, while the caller waits for it (a write meanwhile).
    void duringNextStage(std::function<void()> action) {
        std::lock_guard l(mutex_);
        duringStage_ = std::move(action);
    }
    Upload stage(const StageRequest& r, std::stop_token) override {
        std::function<void()> during;
        {
            std::lock_guard l(mutex_);
            calls_.push_back("stage " + r.name + " in " + r.parentId);
            staged_.push_back(r);
            if (stageError_) std::rethrow_exception(stageError_);
            during = std::exchange(duringStage_, nullptr);
        }
        if (during) during();
        Upload u(r.contents.string(), r.parentId, r.targetDriveId, r.name, 0, std::nullopt, r.baseVersion, r.encrypt,
                 r.id, store_->clock().now());
        u.baseHash = r.baseHash;
        store_->enqueue(u);
        return u;
    }
    // As the engine: a row not done takes the new name and folder; no row is notFound.
    Upload updatePending(const std::string& id, const std::optional<std::string>& name,
                         const std::optional<std::string>& parent) override {
        record("updatePending " + id);
        std::optional<Upload> row = store_->upload(id);
        if (!row) throw StoreError::notFound(id);
        if (row->state == UploadState::done) return *row;
        store_->moveUpload(id, parent ? *parent : row->parentId, name ? *name : row->name);
        return *store_->upload(id);
    }
    // As the engine: the row goes.
    void cancel(const std::string& id) override {
        record("cancel " + id);
        store_->removeUpload(id);
    }
    // Runs inside the next cancelTouching, while the volume is unlocked for it (a
    // remove is then under way but has not queued its delete).
    void duringNextCancelTouching(std::function<void()> action) {
        std::lock_guard l(mutex_);
        duringCancelTouching_ = std::move(action);
    }
    void cancelTouching(const std::set<std::string>&, std::stop_token) override {
        std::function<void()> during;
        {
            std::lock_guard l(mutex_);
            calls_.push_back("cancelTouching");
            during = std::exchange(duringCancelTouching_, nullptr);
        }
        if (during) during();
    }
    // Runs inside the next cancelByUser, before its answer, while the volume is
    // unlocked for it (an upload may land meanwhile).
    void duringNextCancelByUser(std::function<void()> action) {
        std::lock_guard l(mutex_);
        duringCancelByUser_ = std::move(action);
    }
    // As the engine: false for a row gone or done, else the row goes.
    bool cancelByUser(const std::string& id, std::stop_token) override {
        std::function<void()> during;
        {
            std::lock_guard l(mutex_);
            calls_.push_back("cancelByUser " + id);
            during = std::exchange(duringCancelByUser_, nullptr);
        }
        if (during) during();
        std::optional<Upload> row = store_->upload(id);
        if (!row || row->state == UploadState::done) return false;
        store_->removeUpload(id);
        return true;
    }
    void kickCreates() override { record("kickCreates"); }
    void ensureCreated(const std::string& key, Duration, std::stop_token) override {
        std::lock_guard l(mutex_);
        calls_.push_back("ensureCreated " + key);
        if (createdError_) std::rethrow_exception(createdError_);
    }
    // As the engine: a create not sent yet only has its row changed.
    bool renamePending(const std::string& id, const std::string& name, const std::optional<std::string>& encName,
                       const std::string& parent, std::stop_token) override {
        record("renamePending " + id);
        return store_->renamePendingCreate(id, name, encName, parent);
    }
    bool dropCreate(const std::string& id, std::stop_token) override {
        record("dropCreate " + id);
        return false;
    }
    // Records "queueDelete <id>" and, in deletes(), "<id> verify=<0|1> hold=<0|1>";
    // the store marks the item trashed as the engine's queue does.
    void queueDelete(const std::string& id, bool verify, bool hold) override {
        {
            std::lock_guard l(mutex_);
            calls_.push_back("queueDelete " + id);
            deletes_.push_back(id + " verify=" + (verify ? "1" : "0") + " hold=" + (hold ? "1" : "0"));
            if (deleteError_) std::rethrow_exception(deleteError_);
        }
        store_->queueDelete(id, verify);
    }
    std::vector<std::string> deletes() const {
        std::lock_guard l(mutex_);
        return deletes_;
    }
    void failQueueDelete(std::exception_ptr e) {
        std::lock_guard l(mutex_);
        deleteError_ = std::move(e);
    }
    void failEnsureCreated(std::exception_ptr e) {
        std::lock_guard l(mutex_);
        createdError_ = std::move(e);
    }
    void unqueueDelete(const std::string& id) override {
        record("unqueueDelete " + id);
        store_->unqueueDelete(id);
    }
    void releaseOpen(const std::string& id) override { record("releaseOpen " + id); }
    void landDeletes(const std::string& at, const std::string& named, Duration, std::stop_token) override {
        std::lock_guard l(mutex_);
        calls_.push_back("landDeletes " + at + " " + named);
        if (landError_) std::rethrow_exception(landError_);
    }
    void beginMove(std::stop_token) override { record("beginMove"); }
    void endMove() override { record("endMove"); }
    std::set<std::string> recentlyGone(const std::set<std::string>& ids) override {
        std::lock_guard l(mutex_);
        std::set<std::string> out;
        for (const std::string& id : ids)
            if (gone_.count(id)) out.insert(id);
        return out;
    }
    void queueMeta(const std::string& id, std::optional<int64_t>, const std::optional<std::string>&,
                   std::optional<SystemTime>) override {
        record("queueMeta " + id);
    }
    void setStat(const std::string& id, int64_t, std::stop_token) override { record("setStat " + id); }

private:
    void record(std::string call) {
        std::lock_guard l(mutex_);
        calls_.push_back(std::move(call));
    }
    std::shared_ptr<MetadataStore> store_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<std::string> deletes_;
    std::exception_ptr deleteError_;
    std::exception_ptr createdError_;
    std::function<void()> duringStage_;
    std::function<void()> duringCancelTouching_;
    std::function<void()> duringCancelByUser_;
    std::vector<StageRequest> staged_;
    std::exception_ptr stageError_;
    std::exception_ptr landError_;
    std::set<std::string> gone_;
};

}  // namespace tarvel::testing
