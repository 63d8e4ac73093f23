/*
 * Observes the model and each of its clouds, and turns any burst of notices into one evaluation
 * posted to the main queue. A notice carries no state: the badge is read from the model when the
 * posted task runs. A change of the cloud list also rebuilds the per-cloud subscriptions.
 */
#include "Tarveldrive/Model/StatusItem/BadgeFeed.h"

namespace tarvel::app {

BadgeFeed::BadgeFeed(AppModel& model, BadgeAnimator& animator) : model_(model), animator_(animator) {
    modelSubs_.push_back(model_.clouds.observe([this](const auto&) {
        followClouds();
        changed();
    }));
    modelSubs_.push_back(model_.offline.observe([this](const auto&) { changed(); }));
    modelSubs_.push_back(model_.waitingReads.observe([this](const auto&) { changed(); }));
    modelSubs_.push_back(model_.syncPausedValue.observe([this](const auto&) { changed(); }));
    modelSubs_.push_back(model_.settingsDamage.observe([this](const auto&) { changed(); }));
    followClouds();
    evaluate();
}

void BadgeFeed::followClouds() {
    // Rebuilt from empty, so a cloud that stays in the list is not observed twice.
    cloudSubs_.clear();
    for (const auto& cloud : model_.clouds.get()) {
        cloudSubs_.push_back(cloud->connected.observe([this](const auto&) { changed(); }));
        cloudSubs_.push_back(cloud->signedOut.observe([this](const auto&) { changed(); }));
        cloudSubs_.push_back(cloud->keyChange.observe([this](const auto&) { changed(); }));
        cloudSubs_.push_back(cloud->storeDamage.observe([this](const auto&) { changed(); }));
        cloudSubs_.push_back(cloud->inFlight.observe([this](const auto&) { changed(); }));
    }
}

void BadgeFeed::changed() {
    if (pending_) return;
    pending_ = true;
    std::weak_ptr<bool> alive = alive_;
    model_.queue().post([this, alive] {
        if (alive.expired()) return;
        // Cleared before evaluating, so a change raised during the evaluation posts another one
        // instead of being lost.
        pending_ = false;
        evaluate();
    });
}

void BadgeFeed::evaluate() { animator_.update(model_.badge(), model_.badgeDetail()); }

}  // namespace tarvel::app
