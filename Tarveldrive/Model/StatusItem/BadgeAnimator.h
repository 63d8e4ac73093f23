// Keeps the tray icon in step with the drive's state: `update` with each new state
// draws it (through `show`) only when it differs from the one on the icon; while
// syncing, a timer every 0.35 s advances the frame and draws again. The frame
// counter never resets, so syncing resumes where it stopped. Timers run on the main
// queue and do nothing once the animator is gone. Main queue only.
#pragma once

#include "Tarveldrive/Model/Runtime/MainQueue.h"
#include "Tarveldrive/Model/StatusItem/BadgeTable.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarvel::app {

class BadgeAnimator {
public:
    using Show = std::function<void(const BadgeLook&)>;
    BadgeAnimator(MainQueue& queue, Show show) : queue_(queue), show_(std::move(show)) {}
    ~BadgeAnimator();
    BadgeAnimator(const BadgeAnimator&) = delete;
    BadgeAnimator& operator=(const BadgeAnimator&) = delete;

    // `detail`: see badgeLook; a changed detail draws again.
    void update(BadgeState state, std::string detail = {});
    std::optional<BadgeState> shown() const { return shown_; }
    uint64_t frame() const { return frame_; }
    bool spinning() const { return spin_ != 0; }

private:
    void scheduleSpin();
    void stopSpin();

    MainQueue& queue_;
    Show show_;
    std::optional<BadgeState> shown_;
    std::string detail_;
    uint64_t frame_ = 0;
    MainQueue::TimerId spin_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tarvel::app
