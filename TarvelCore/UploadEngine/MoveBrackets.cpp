// Move brackets hold deletes and the mode batch back while the volume renames an item
// in the cloud, so neither acts on a path about to change; flush pushes held deletes
// and quiet uploads out at unmount and waits a bounded time for the deletes.
#include "UploadEngine/UploadEngine.h"

namespace tarvel {

namespace {
using namespace std::chrono_literals;
constexpr Duration kFlushPoll = 20ms;
}  // namespace

void UploadEngine::beginMove(std::stop_token) {
    Lock lock(mutex_);
    ++pathMoves_;
    while (!deleting_.empty()) {
        const DeleteTask entry = deleting_.begin()->second;
        entry.task.cancel();
        await(lock, entry.task);
        std::erase_if(deleting_, [&](const auto& e) { return e.second.token == entry.token; });
    }
    if (setStatTask_) {
        EngineTasks::Handle task = setStatTask_;
        task.cancel();
        await(lock, task);
    }
}

void UploadEngine::endMove() {
    Lock lock(mutex_);
    if (pathMoves_ == 0) return;  // an unmatched end must not open the gate early
    if (--pathMoves_ > 0) return;
    planDirty_ = true;
    requestDeletePass(lock);
    scheduleSetStats(lock);
}

void UploadEngine::flush(Duration within, std::stop_token stop) {
    Lock lock(mutex_);
    const Duration deadline = clock_.uptime() + within;
    ignoreHolds_ = true;
    lastPlan_.reset();
    planDirty_ = true;
    kickLocked(lock, true);
    requestDeletePass(lock);
    while (clock_.uptime() < deadline && (passing_ || calls_ > 0)) {
        // A cancelled caller still gets the bounded wait: unmount relies on it.
        if (!sleep(lock, std::min(kFlushPoll, deadline - clock_.uptime()), {})) break;
    }
    (void)stop;
    ignoreHolds_ = false;
}

}  // namespace tarvel
