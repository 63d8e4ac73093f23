#include "DriveVolume/VolumeTasks.h"

#include "Platform/KeptThreads.h"

namespace tarvel {

bool VolumeTasks::start(std::function<void(std::stop_token)> body) {
    auto task = std::make_shared<Task>();
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    const auto entry = tasks_.insert(tasks_.end(), task);
    try {
        // Kept threads: a close retry or a fetch does not make and end a thread.
        KeptThreads::shared().run([this, task, entry, body = std::move(body)] {
            try {
                body(task->stop.get_token());
            } catch (...) {
                // Tasks report through their own state; nothing escapes a thread.
            }
            // The last touch of this set: stopAll waits for it.
            std::lock_guard l(mutex_);
            tasks_.erase(entry);
            ended_.notify_all();
        });
    } catch (...) {
        tasks_.erase(entry);
        throw;
    }
    return true;
}

void VolumeTasks::stopAll() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    for (const auto& task : tasks_) task->stop.request_stop();
    ended_.wait(lock, [&] { return tasks_.empty(); });
}

int VolumeTasks::running() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(tasks_.size());
}

}  // namespace tarvel
