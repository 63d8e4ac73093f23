/*
 * Draws the badge when the state or its detail changes, and while syncing lets a timer that renews
 * itself draw the frames in between.
 */
#include "Tarveldrive/Model/StatusItem/BadgeAnimator.h"

namespace tarvel::app {

BadgeAnimator::~BadgeAnimator() { stopSpin(); }

void BadgeAnimator::update(BadgeState state, std::string detail) {
    // Only the error look uses the detail, so dropping it for other states avoids a redraw that
    // would look the same.
    if (state != BadgeState::error) detail.clear();
    if (shown_ == state && detail_ == detail) return;
    const bool sameState = shown_ == state;
    shown_ = state;
    detail_ = std::move(detail);
    if (!sameState) {
        stopSpin();
        if (state == BadgeState::syncing) scheduleSpin();
    }
    if (show_) show_(badgeLook(state, frame_, detail_));
}

void BadgeAnimator::scheduleSpin() {
    std::weak_ptr<bool> alive = alive_;
    spin_ = queue_.postAfter(syncingFrameInterval, [this, alive] {
        if (alive.expired()) return;
        spin_ = 0;
        ++frame_;
        if (show_) show_(badgeLook(BadgeState::syncing, frame_));
        scheduleSpin();
    });
}

void BadgeAnimator::stopSpin() {
    if (spin_) queue_.cancel(spin_);
    spin_ = 0;
}

}  // namespace tarvel::app
