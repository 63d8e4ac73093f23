#include "Tarveldrive/Model/Runtime/MainQueue.h"

#include "Tarveldrive/Model/Runtime/AppLog.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace tarvel::app {

MainQueue::MainQueue(Clock& clock) : clock_(clock), owner_(std::this_thread::get_id()) { clock_.attach(*this); }

MainQueue::~MainQueue() { clock_.detach(*this); }

void MainQueue::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(job));
    }
    wake();
}

Duration beatAfter(Duration now, Duration period, int parts) {
    const int64_t span = period.count();
    // Point k, rounded down to the clock's tick; the index is a guess that may land on
    // `now` itself when the points are rounded.
    const auto point = [&](int64_t k) { return Duration(k / parts * span + (k % parts) * span / parts); };
    int64_t k = now.count() / span * parts + (now.count() % span) * parts / span;
    while (point(k) <= now) ++k;
    return point(k);
}

MainQueue::TimerId MainQueue::postAfter(Duration delay, Job job) {
    return postAt(clock_.now() + std::max(delay, Duration::zero()), std::move(job));
}

MainQueue::TimerId MainQueue::postAt(Duration deadline, Job job) {
    TimerId id;
    {
        std::lock_guard lock(mutex_);
        id = nextOrder_++;
        Timer key{deadline, id};
        timers_.emplace(key, std::make_pair(id, std::move(job)));
        timerKeys_.emplace(id, key);
    }
    wake();
    return id;
}

bool MainQueue::cancel(TimerId timer) {
    Job dropped;  // destroyed outside the lock: its captures may post
    std::lock_guard lock(mutex_);
    auto key = timerKeys_.find(timer);
    if (key == timerKeys_.end()) return false;
    auto entry = timers_.find(key->second);
    dropped = std::move(entry->second.second);
    timers_.erase(entry);
    timerKeys_.erase(key);
    return true;
}

void MainQueue::setWakeup(std::function<void()> wakeup) {
    std::lock_guard lock(mutex_);
    wakeup_ = std::move(wakeup);
}

void MainQueue::wake() {
    std::function<void()> wakeup;
    {
        std::lock_guard lock(mutex_);
        wakeup = wakeup_;
    }
    changed_.notify_all();
    if (wakeup) wakeup();
}

void MainQueue::runGuarded(Job& job) {
    try {
        job();
    } catch (const std::exception& e) {
        appLog().error("a main-queue task failed: {}", pub(e.what()));
    } catch (...) {
        appLog().error("a main-queue task failed");
    }
}

size_t MainQueue::runReady() {
    std::deque<Job> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(posted_);
    }
    size_t ran = 0;
    for (Job& job : batch) {
        runGuarded(job);
        ++ran;
    }
    // Timers due now, one at a time: a timer may cancel a later one.
    Duration now = clock_.now();
    for (;;) {
        Job job;
        {
            std::lock_guard lock(mutex_);
            if (timers_.empty() || timers_.begin()->first.deadline > now) break;
            auto first = timers_.begin();
            timerKeys_.erase(first->second.first);
            job = std::move(first->second.second);
            timers_.erase(first);
        }
        runGuarded(job);
        ++ran;
    }
    return ran;
}

void MainQueue::drain() {
    while (runReady() > 0) {
    }
}

std::optional<Duration> MainQueue::nextDeadline() const {
    std::lock_guard lock(mutex_);
    if (timers_.empty()) return std::nullopt;
    return timers_.begin()->first.deadline;
}

void MainQueue::quit() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake();
}

void MainQueue::run() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (quit_) {
                quit_ = false;
                return;
            }
        }
        runReady();
        std::unique_lock lock(mutex_);
        if (quit_ || !posted_.empty()) continue;
        if (timers_.empty()) {
            changed_.wait(lock, [&] { return quit_ || !posted_.empty() || !timers_.empty(); });
            continue;
        }
        Duration left = timers_.begin()->first.deadline - clock_.now();
        if (left > Duration::zero()) changed_.wait_for(lock, left);
    }
}

}  // namespace tarvel::app
