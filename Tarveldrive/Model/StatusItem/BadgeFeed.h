// Feeds the drive's badge state to the icon: it follows everything the state is
// computed from (the cloud list, each cloud's connected and signed-out flags and
// uploads, key changes and damaged stores, the settings file's damage, the offline
// flag, reads waiting for the network, the pause setting) and,
// after any burst of changes, asks the model once for its badge and hands it to the
// animator (which redraws only a changed state). The mount state has no notice of
// its own; the job loop's refresh of the clouds carries it. Main queue only.
#pragma once

#include "Tarveldrive/Model/App/AppModel.h"
#include "Tarveldrive/Model/StatusItem/BadgeAnimator.h"

#include <memory>
#include <vector>

namespace tarvel::app {

class BadgeFeed {
public:
    // Shows the current state at once. REQUIRES: both outlive the feed.
    BadgeFeed(AppModel& model, BadgeAnimator& animator);
    BadgeFeed(const BadgeFeed&) = delete;
    BadgeFeed& operator=(const BadgeFeed&) = delete;

private:
    void followClouds();
    void changed();
    void evaluate();

    AppModel& model_;
    BadgeAnimator& animator_;
    std::vector<Subscription> modelSubs_;
    std::vector<Subscription> cloudSubs_;
    bool pending_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tarvel::app
