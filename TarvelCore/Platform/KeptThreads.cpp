#include "Platform/KeptThreads.h"
#include "Platform/ThreadName.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvel {

// A parked thread waits on its own condition, and a job goes to the one parked last:
// under steady work the same few threads take every job, and those a burst made are
// left without any and end. Woken in turn instead, each would get a job now and then
// and none would ever end.
struct KeptThreads::Parked {
    struct Waiter {
        std::condition_variable given_;
        std::function<void()> job;
        bool given = false;
    };
    mutable std::mutex mutex;
    std::vector<Waiter*> idle;  // the one parked last at the back
    Duration idleFor;
};

KeptThreads::KeptThreads(Duration idleFor) : parked_(std::make_shared<Parked>()) { parked_->idleFor = idleFor; }

KeptThreads::~KeptThreads() = default;

KeptThreads& KeptThreads::shared() {
    static KeptThreads* threads = [] {
        auto* made = new KeptThreads;
        // A forked child has none of the parent's threads: its jobs must not be handed
        // to idle threads that do not exist there (nor wait on a lock one of them held).
        ::pthread_atfork(nullptr, nullptr, [] {
            auto fresh = std::make_shared<Parked>();
            fresh->idleFor = shared().parked_->idleFor;
            shared().parked_ = std::move(fresh);
        });
        return made;
    }();
    return *threads;
}

void KeptThreads::run(std::function<void()> job) {
    {
        std::lock_guard lock(parked_->mutex);
        if (!parked_->idle.empty()) {
            Parked::Waiter* last = parked_->idle.back();
            parked_->idle.pop_back();
            last->job = std::move(job);
            last->given = true;
            // Under the lock: the waiter cannot return (and its condition go) before this.
            last->given_.notify_one();
            return;
        }
    }
    // The thread holds the shared state, never `this`: a pool may go before its threads.
    std::thread([parked = parked_, job = std::move(job)]() mutable {
        nameThisThread("td-kept");
        job();
        job = nullptr;
        std::unique_lock lock(parked->mutex);
        for (;;) {
            Parked::Waiter me;
            parked->idle.push_back(&me);
            if (!me.given_.wait_for(lock, parked->idleFor, [&] { return me.given; })) {
                std::erase(parked->idle, &me);
                return;
            }
            std::function<void()> next = std::move(me.job);
            lock.unlock();
            next();
            next = nullptr;
            lock.lock();
        }
    }).detach();
}

size_t KeptThreads::idle() const {
    std::lock_guard lock(parked_->mutex);
    return parked_->idle.size();
}

struct KeptThreads::Scoped::State {
    std::stop_source stop;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
};

KeptThreads::Scoped::Scoped(std::function<void(std::stop_token)> job, KeptThreads& threads)
    : state_(std::make_shared<State>()) {
    threads.run([state = state_, job = std::move(job)] {
        try {
            job(state->stop.get_token());
        } catch (...) {
        }
        std::lock_guard lock(state->mutex);
        state->done = true;
        state->finished.notify_all();
    });
}

KeptThreads::Scoped::~Scoped() {
    state_->stop.request_stop();
    std::unique_lock lock(state_->mutex);
    state_->finished.wait(lock, [&] { return state_->done; });
}

}  // namespace tarvel
