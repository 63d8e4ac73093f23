// The background tasks one volume starts (fetches, refresh workers, recovery, the
// trash probe, read-wait watchers, the flusher): each on a kept thread, every task
// handed a stop token. stopAll() asks every task to stop and waits for all of them;
// after it, start() runs nothing.
// Thread-safe.
#pragma once

#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tarvel {

class VolumeTasks {
public:
    VolumeTasks() = default;
    ~VolumeTasks() { stopAll(); }
    VolumeTasks(const VolumeTasks&) = delete;
    VolumeTasks& operator=(const VolumeTasks&) = delete;

    // Runs `body` on a kept thread; false (and nothing runs) once stopAll began.
    // Throws std::system_error when no thread can be had.
    bool start(std::function<void(std::stop_token)> body);
    void stopAll();
    // Tasks started and not finished yet.
    int running() const;

private:
    struct Task {
        std::stop_source stop;
    };
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    // Tasks whose body has not returned.
    std::list<std::shared_ptr<Task>> tasks_;
    bool stopping_ = false;
};

}  // namespace tarvel
