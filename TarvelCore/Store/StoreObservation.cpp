#include "Store/StoreObservation.h"

#include <algorithm>

namespace tarvel {

void ObservationTrigger::fire() {
    {
        std::lock_guard lock(mutex_);
        fired_ = true;
    }
    wake_.notify_all();
}

bool ObservationTrigger::take(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (!wake_.wait(lock, stop, [&] { return fired_; }) || stop.stop_requested()) return false;
    fired_ = false;
    return true;
}

void ObservationHub::add(const std::shared_ptr<ObservationTrigger>& trigger) {
    std::lock_guard lock(mutex_);
    std::erase_if(triggers_, [](const auto& w) { return w.expired(); });
    triggers_.push_back(trigger);
}

void ObservationHub::refreshAll() {
    std::vector<std::shared_ptr<ObservationTrigger>> live;
    {
        std::lock_guard lock(mutex_);
        for (const auto& w : triggers_)
            if (auto t = w.lock()) live.push_back(std::move(t));
    }
    for (const auto& t : live) t->fire();
}

StoreObservation::StoreObservation(ObservationHub& hub, std::function<void()> readAndDeliver)
    : readAndDeliver_(std::move(readAndDeliver)) {
    hub.add(trigger_);
    thread_ = std::jthread([this](std::stop_token stop) {
        while (trigger_->take(stop)) readAndDeliver_();
    });
}

StoreObservation::~StoreObservation() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

}  // namespace tarvel
