// The guide cat, painted: one pose at a phase of its clip (0 to 1), on a clear
// background, in the theme's ink and paper. It plays the clip queue's front clip,
// advancing the queue when a clip's time is up; under reduce motion it stands still
// at phase 0. Main thread only.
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

    QSize sizeHint() const override { return {80, 87}; }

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
