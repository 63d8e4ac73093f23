// The guide cat, painted: one pose at a phase of its clip (0 to 1), on a clear
// background, in the theme's ink and paper. It plays the clip queue's front clip,
// advancing the queue when a clip's time is up; under reduce motion it stands still
// at phase 0. Its clips are slow sways and blinks: six frames a second carry them (a
// frame is shorter than the idle clip's blink, so no blink is skipped). The frames are
// thirds of the guide's tick on the main queue's grid (`beatAfter`), so every tick
// comes due with a frame and a lesson with the pointer still wakes the program about
// six times a second. Main thread only.
#pragma once

#include "Tarveldrive/Model/Runtime/MainQueue.h"
#include "Tarveldrive/Model/Tutorial/CatPoses.h"
#include "Tarveldrive/Model/Tutorial/ClipQueue.h"

#include <QElapsedTimer>
#include <QWidget>

namespace tarvel::app::views {

class CatView : public QWidget {
public:
    // REQUIRES: `queue` (the main queue) outlives the view.
    explicit CatView(MainQueue& queue, QWidget* parent = nullptr);
    ~CatView() override;

    static constexpr int framesPerTick = 3;

    QSize sizeHint() const override { return {80, 87}; }
    // Whether its clip is being played (a frame waits on the queue).
    bool animating() const { return frameTimer_ != 0; }
    // Milliseconds between frames.
    static int frameInterval();

    // Shows a still frame (screenshots, reduce motion).
    void showFrame(CatPose pose, double phase);
    // Plays a pose from the guide: its loop, an optional once clip, the guide's beat.
    void play(const std::string& loop, const std::optional<std::string>& once, int beat, bool still);

    CatPose pose() const { return pose_; }
    double phase() const { return phase_; }
    const ClipQueue& queue() const { return queue_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void frame();
    void scheduleFrame();
    void stopFrames();

    MainQueue& main_;
    MainQueue::TimerId frameTimer_ = 0;
    ClipQueue queue_;
    CatPose pose_ = CatPose::idle;
    double phase_ = 0;
    QElapsedTimer clock_;
};

}  // namespace tarvel::app::views
