// Following each cloud's unfinished uploads: the in-flight lists, transfer
// rates, the finished-upload event and the active signal.
#include "Tarveldrive/Model/App/AppModel.h"

namespace tarvel::app {

std::string AppModel::sizeBucket(int64_t size) {
    if (size < 10'000'000) return "<10MB";
    if (size < 100'000'000) return "10-100MB";
    if (size < 1'000'000'000) return "100MB-1GB";
    if (size < 10'000'000'000) return "1-10GB";
    return ">10GB";
}

void AppModel::observeUploads() {
    for (const auto& c : connectedClouds()) {
        if (!c->store()) continue;
        // Every notice and busy tick asks for a restart, and each re-reads every
        // unfinished row: fold requests inside the gap into one restart at its end.
        if (c->observeRestartQueued) continue;
        if (!c->lastObserveStart || now() - *c->lastObserveStart >= observeRestartGap) {
            restartObservation(c);
            continue;
        }
        Duration since = now() - *c->lastObserveStart;
        c->observeRestartQueued = true;
        std::weak_ptr<Cloud> weak = c;
        parts_.queue->postAfter(observeRestartGap - since, [this, weak, alive = std::weak_ptr<bool>(alive_)] {
            if (!alive.lock()) return;
            auto cloud = weak.lock();
            if (!cloud) return;
            cloud->observeRestartQueued = false;
            if (cloud->connected.get() && cloud->store()) restartObservation(cloud);
        });
    }
}

void AppModel::restartObservation(const std::shared_ptr<Cloud>& c) {
    // Ending an observation waits for a read under way, which takes long with many
    // rows: let a worker wait for it, never the main queue.
    if (c->observeTask) {
        auto old = std::shared_ptr<StoreObservation>(std::move(c->observeTask));
        auto end = [old, store = c->store()]() mutable { old.reset(); };
        parts_.background->run(std::move(end), [](Result<void>) {});
    }
    c->lastObserveStart = now();
    uint64_t generation = ++c->observeGeneration;
    std::weak_ptr<Cloud> weak = c;
    MainQueue* queue = parts_.queue;
    std::weak_ptr<bool> alive = alive_;
    c->observeTask = c->store()->observeInFlight([this, weak, generation, queue, alive](std::vector<Upload> list) {
        queue->post([this, weak, generation, alive, list = std::move(list)]() mutable {
            auto cloud = weak.lock();
            // A list from a replaced observation may be older than the current
            // one.
            if (!alive.lock() || !cloud || cloud->observeGeneration != generation) return;
            updateInFlight(std::move(list), *cloud);
        });
    });
}

void AppModel::updateInFlight(std::vector<Upload> uploads, Cloud& c) {
    const Duration at = now();
    std::set<std::string> ids;
    for (const Upload& u : uploads) ids.insert(u.id);

    for (const Upload& left : c.inFlight.get()) {
        if (ids.count(left.id)) continue;
        if (!left.cancelRequested) {
            std::set<std::string> nowCancelling = cancelling.get();
            bool wasCancelling = nowCancelling.erase(left.id) > 0;
            cancelling.set(std::move(nowCancelling));
            if (!wasCancelling && parts_.track)
                parts_.track("upload_completed", {{"size", sizeBucket(left.size)},
                                                  {"encrypted", left.encrypt},
                                                  {"provider", Provider::rawValue(c.id().provider)}});
        }
        samples_.erase(left.id);
        std::map<std::string, double> nextRates = rates.get();
        nextRates.erase(left.id);
        rates.set(std::move(nextRates));
    }

    for (const Upload& u : uploads) {
        if (u.state != UploadState::uploading) continue;
        auto sample = samples_.find(u.id);
        if (sample != samples_.end()) {
            double elapsed = std::chrono::duration<double>(at - sample->second.at).count();
            if (!(elapsed > 0.3)) continue;
            double instant = (static_cast<double>(u.offset) - static_cast<double>(sample->second.offset)) / elapsed;
            std::map<std::string, double> nextRates = rates.get();
            auto old = nextRates.find(u.id);
            nextRates[u.id] = old == nextRates.end() ? instant : 0.3 * instant + 0.7 * old->second;
            rates.set(std::move(nextRates));
        }
        samples_[u.id] = Sample{u.offset, at};
    }

    c.inFlight.set(std::move(uploads));
    publishPending();
    if (!unsavedCheckedAt_ || at - *unsavedCheckedAt_ > std::chrono::seconds(2)) tarvel::app::start(refreshPending());

    bool active;
    if (activeUploads().empty())
        active = false;
    else if (!connectedClouds().empty())
        active = parts_.isMounted && parts_.isMounted();
    else
        active = true;
    if (active == reportedActive_) return;
    reportedActive_ = active;
    if (onActiveUploadsChanged) onActiveUploadsChanged(active);
}

}  // namespace tarvel::app
