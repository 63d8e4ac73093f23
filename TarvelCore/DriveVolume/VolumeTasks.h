// The background tasks one volume starts (fetches, refresh workers, recovery, the
// trash probe, read-wait watchers, the flusher): each on a kept thread, every task
// handed a stop token. Small jobs of every file (a mode to push after a close, a copy
// to move into the cache) are posted instead: they run in order, one at a time, on one
// task, so a burst of closes does not make a thread per file. stopAll() asks every
// task to stop and waits for all of them (posted jobs still queued then run first,
// with the stop asked); after it, start() and post() run nothing.
// Thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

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
    // Queues `body` behind the jobs posted before it; false (and nothing runs) once
    // stopAll began. Throws std::system_error when no thread can be had.
    bool post(std::function<void(std::stop_token)> body);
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
    std::deque<std::pair<uint64_t, std::function<void(std::stop_token)>>> posted_;
    uint64_t postedCount_ = 0;
    bool draining_ = false;  // a task runs the posted jobs
};

}  // namespace tarvel
