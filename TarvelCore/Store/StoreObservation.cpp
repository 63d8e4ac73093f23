/*
 * Runs each observation as a loop on its own thread: wait for a trigger, take its marks, read and
 * deliver. The hub reaches the triggers through weak links, and many firings between two takes
 * become one read. A trigger starts out fired, so the first pass does not wait.
 */
#include "Store/StoreObservation.h"
#include "Platform/ThreadName.h"

#include <algorithm>
#include <utility>

namespace tarvel {

void ObservationTrigger::fire(bool always) {
    {
        std::lock_guard lock(mutex_);
        fired_ = true;
        // A plain firing must not cancel a stronger one still waiting: fire(true) then fire() is
        // taken as true.
        always_ = always_ || always;
    }
    wake_.notify_all();
}

std::optional<bool> ObservationTrigger::take(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // The wait returns the predicate's value even on a stop, so without the second test a pending
    // firing would start one more read.
    if (!wake_.wait(lock, stop, [&] { return fired_; }) || stop.stop_requested()) return std::nullopt;
    // Cleared before the caller reads, so a commit during that read leads to another.
    fired_ = false;
    return std::exchange(always_, false);
}

void ObservationHub::add(const std::shared_ptr<ObservationTrigger>& trigger) {
    std::lock_guard lock(mutex_);
    std::erase_if(triggers_, [](const auto& w) { return w.expired(); });
    triggers_.push_back(trigger);
}

void ObservationHub::refreshAll() {
    // Strong references are gathered first so that firing happens without the hub's lock.
    std::vector<std::shared_ptr<ObservationTrigger>> live;
    {
        std::lock_guard lock(mutex_);
        for (const auto& w : triggers_)
            if (auto t = w.lock()) live.push_back(std::move(t));
    }
    for (const auto& t : live) t->fire();
}

StoreObservation::StoreObservation(ObservationHub& hub, std::function<void(bool)> readAndDeliver)
    : readAndDeliver_(std::move(readAndDeliver)) {
    hub.add(trigger_);
    thread_ = std::jthread([this](std::stop_token stop) {
        nameThisThread("td-observe");
        while (std::optional<bool> always = trigger_->take(stop)) readAndDeliver_(*always);
    });
}

StoreObservation::~StoreObservation() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

}  // namespace tarvel
