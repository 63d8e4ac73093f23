// Drives one animated number of a view: from where it stands to a target along a
// motion curve (Motion.h), calling `onFrame` on every frame until it settles. A new
// target starts from the value on screen, so an interrupted motion never jumps.
// `jump` sets a value at once (reduced motion, first layout). Main thread only.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

namespace tarvel::app::views {

class Tween : public QObject {
public:
    // Progress (0 … 1, may overshoot) after a number of seconds.
    using Curve = std::function<double(double seconds)>;

    Tween(QObject* parent, std::function<void()> onFrame);

    double value() const { return value_; }
    double target() const { return to_; }
    bool running() const { return timer_.isActive(); }

    void animate(double to, Curve curve, double settleSeconds);
    void jump(double to);
    // Ends a running motion at its target.
    void finish() { jump(to_); }

private:
    void tick();

    std::function<void()> onFrame_;
    QTimer timer_;
    QElapsedTimer clock_;
    Curve curve_;
    double settle_ = 0;
    double from_ = 0;
    double to_ = 0;
    double value_ = 0;
};

}  // namespace tarvel::app::views
