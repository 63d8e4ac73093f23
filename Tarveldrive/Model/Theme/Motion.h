// The motion curves the views animate with: a spring given by its response and
// damping fraction, an ease-out, and a cubic timing curve given by its two control
// points. Each maps elapsed seconds to progress (0 at the start, 1 at rest; a spring
// may overshoot). Views ask `settled` when to stop redrawing. Pure; thread-safe.
#pragma once

namespace tarvel::app {

struct Spring {
    double response = 0.5;         // seconds of one undamped period
    double dampingFraction = 0.8;  // 1: no overshoot
    double delay = 0;              // seconds before it moves

    double progress(double seconds) const;
    // Seconds after which it stays within a thousandth of its target.
    double settleTime() const;
};

struct EaseOut {
    double duration = 0.2;
    double delay = 0;
    double progress(double seconds) const;
};

// A cubic Bézier timing curve from (0, 0) to (1, 1) through two control points.
struct TimingCurve {
    double x1, y1, x2, y2;
    double duration;
    double progress(double seconds) const;
};

// The one animation the palette and the settings window move with: a spring of 0.32 s
// response and 0.8 damping, or with reduced motion an ease-out of 0.12 s.
struct WindowMotion {
    bool reduce = false;

    // Progress after `seconds`, and when it is at rest.
    double progress(double seconds) const;
    double settleTime() const;
};

}  // namespace tarvel::app
