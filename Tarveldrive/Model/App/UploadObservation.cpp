// Following each cloud's unfinished uploads: the in-flight lists, transfer
// rates, the finished-upload event and the active signal.
#include "Tarveldrive/Model/App/AppModel.h"

#include "Tarveldrive/Model/Runtime/WorkerPriority.h"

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
    c->lastObserveStart = now();
    ++c->observeRestarts;
    // A running observation reads again on its own thread and delivers the list even
    // when unchanged, as a new one would: a restart on every busy tick costs no thread.
    if (c->observeTask) {
        c->observeTask->restart();
        return;
    }
    uint64_t generation = ++c->observeGeneration;
    std::weak_ptr<Cloud> weak = c;
    MainQueue* queue = parts_.queue;
    std::weak_ptr<bool> alive = alive_;
    c->observeTask = c->store()->observeInFlight([this, weak, generation, queue, alive](std::vector<Upload> rows) {
        // Indexed here, on the observation's thread: the main queue only compares.
        lowerWorkerPriority();
        InFlightList list{std::move(rows), {}};
        list.ids = idsOf(list.uploads);
        queue->post([this, weak, generation, alive, list = std::move(list)]() mutable {
            auto cloud = weak.lock();
            // A list from an observation that was ended since may be older than the
            // current one.
            if (!alive.lock() || !cloud || cloud->observeGeneration != generation) return;
            applyInFlight(std::move(list), *cloud);
        });
    });
}

void AppModel::updateInFlight(std::vector<Upload> uploads, Cloud& c) {
    InFlightList list{std::move(uploads), {}};
    list.ids = idsOf(list.uploads);
    applyInFlight(std::move(list), c);
}

std::unordered_set<std::string> AppModel::idsOf(const std::vector<Upload>& uploads) {
    std::unordered_set<std::string> ids;
    ids.reserve(uploads.size());
    for (const Upload& u : uploads) ids.insert(u.id);
    return ids;
}

void AppModel::applyInFlight(InFlightList list, Cloud& c) {
    const Duration at = now();
    std::vector<Upload>& uploads = list.uploads;
    // A restarted observation mostly reads the rows it had: then nothing left and
    // nothing is stored, and a long copy is freed off the main queue (a short one
    // costs less here than a worker's wake-up).
    const bool same = uploads == c.inFlight.get();

    // The uploads that left, all at once: the cancelling set and the rates are
    // written once per list, however many left.
    std::set<std::string> nowCancelling = cancelling.get();
    std::map<std::string, double> nextRates = rates.get();
    bool left = false, leftPlain = false;
    size_t kept = 0;
    for (const Upload& gone : c.inFlight.get()) {
        if (same) break;
        if (list.ids.count(gone.id)) {
            ++kept;
            continue;
        }
        left = true;
        if (!gone.cancelRequested) {
            leftPlain = true;
            bool wasCancelling = nowCancelling.erase(gone.id) > 0;
            if (!wasCancelling)
                parts_.program->track("upload_completed", {{"size", sizeBucket(gone.size)},
                                                           {"encrypted", gone.encrypt},
                                                           {"provider", Provider::rawValue(c.id().provider)}});
        }
        samples_.erase(gone.id);
        nextRates.erase(gone.id);
    }

    bool rated = false;
    for (const Upload& u : uploads) {
        if (u.state != UploadState::uploading) continue;
        auto sample = samples_.find(u.id);
        if (sample != samples_.end()) {
            double elapsed = std::chrono::duration<double>(at - sample->second.at).count();
            if (!(elapsed > 0.3)) continue;
            double instant = (static_cast<double>(u.offset) - static_cast<double>(sample->second.offset)) / elapsed;
            auto old = nextRates.find(u.id);
            nextRates[u.id] = old == nextRates.end() ? instant : 0.3 * instant + 0.7 * old->second;
            rated = true;
        }
        samples_[u.id] = Sample{u.offset, at};
    }
    if (leftPlain) cancelling.set(std::move(nowCancelling));
    if (left || rated) rates.set(std::move(nextRates));

    if (same) {
        if (uploads.size() > freeOffMainAbove) {
            auto unused = std::make_shared<InFlightList>(std::move(list));
            parts_.background->detach([unused = std::move(unused)]() mutable { unused.reset(); });
        }
    } else {
        c.inFlight.set(std::move(uploads));
    }
    // A file whose edit was just staged still counts as being saved in the names read
    // before: read them again at once, or it shows twice (saving and uploading) until
    // the next count.
    const bool arrived = !same && list.ids.size() > kept;
    publishPending();
    if (!unsavedCheckedAt_ || at - *unsavedCheckedAt_ > std::chrono::seconds(2)) tarvel::app::start(refreshPending());
    else if (arrived && !unsavedEditNames->empty()) tarvel::app::start(refreshUnsavedEdits());

    bool active;
    if (!hasActiveUploads())
        active = false;
    else if (!connectedClouds().empty())
        active = parts_.drive->isMounted();
    else
        active = true;
    uploadsActive.set(active);
}

}  // namespace tarvel::app
