#include "Platform/KeptThreads.h"
#include "Platform/ThreadName.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <algorithm>

namespace tarvel {

namespace {
constexpr auto kIdle = std::chrono::seconds(10);
}  // namespace

struct KeptThreads::Parked {
    mutable std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> queued;
    size_t idle = 0;
};

KeptThreads::KeptThreads() : parked_(std::make_shared<Parked>()) {}

KeptThreads::~KeptThreads() = default;

KeptThreads& KeptThreads::shared() {
    static KeptThreads* threads = [] {
        auto* made = new KeptThreads;
        // A forked child has none of the parent's threads: its jobs must not be queued
        // for idle threads that do not exist there (nor wait on a lock one of them held).
        ::pthread_atfork(nullptr, nullptr, [] { shared().parked_ = std::make_shared<Parked>(); });
        return made;
    }();
    return *threads;
}

void KeptThreads::run(std::function<void()> job) {
    {
        std::lock_guard lock(parked_->mutex);
        // Every queued job has an idle thread of its own.
        if (parked_->idle > parked_->queued.size()) {
            parked_->queued.push_back(std::move(job));
            parked_->ready.notify_one();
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
            ++parked->idle;
            const bool got = parked->ready.wait_for(lock, kIdle, [&] { return !parked->queued.empty(); });
            --parked->idle;
            if (!got) return;
            std::function<void()> next = std::move(parked->queued.front());
            parked->queued.pop_front();
            lock.unlock();
            next();
            next = nullptr;
            lock.lock();
        }
    }).detach();
}

size_t KeptThreads::idle() const {
    std::lock_guard lock(parked_->mutex);
    return parked_->idle - std::min(parked_->idle, parked_->queued.size());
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
