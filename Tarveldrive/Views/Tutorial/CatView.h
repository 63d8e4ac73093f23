// The guide cat, painted: one pose at a phase of its clip (0 to 1), on a clear
// background, in the theme's ink and paper. It plays the clip queue's front clip,
// advancing the queue when a clip's time is up; under reduce motion it stands still
// at phase 0. Its clips are slow sways and blinks: about six frames a second carry
// them (a frame is shorter than the idle clip's blink, so no blink is skipped), so
// that a lesson with the pointer still wakes the program fewer than ten times a
// second (the cat's frames and the guide's two ticks). Main thread only.
#pragma once

#include "Tarveldrive/Model/Tutorial/CatPoses.h"
#include "Tarveldrive/Model/Tutorial/ClipQueue.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

namespace tarvel::app::views {

class CatView : public QWidget {
public:
    explicit CatView(QWidget* parent = nullptr);

    static constexpr int frameMs = 160;

    QSize sizeHint() const override { return {80, 87}; }
    // Whether its clip is being played (a frame timer runs).
    bool animating() const { return timer_.isActive(); }
    int frameInterval() const { return timer_.interval(); }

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

    ClipQueue queue_;
    CatPose pose_ = CatPose::idle;
    double phase_ = 0;
    QTimer timer_;
    QElapsedTimer clock_;
};

}  // namespace tarvel::app::views
