// The clock of an onboarding picture: it repaints its widget about 60 times a second
// while the widget is shown and something still moves, and tells how far an entrance
// that starts `delay` seconds after the showing has gone. Under reduce motion, or once
// finished by hand (stills and tests), everything stands at its end and nothing
// repaints. Main thread only.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace tarvel::app::views {

class SceneClock {
public:
    // `moving`: whether another frame is wanted (none: always, a loop).
    SceneClock(QWidget& owner, std::function<bool()> moving = {});

    // The widget's show and hide events.
    void shown();
    void hidden();
    // Stops everything at its end.
    void finish();
    bool still() const;

    // An entrance of `duration` seconds, `delay` after the showing, eased out: 0 before
    // the showing, 1 once done or still.
    double entrance(double delay, double duration) const;

private:
    QWidget& owner_;
    std::function<bool()> moving_;
    QTimer timer_;
    QElapsedTimer since_;
    bool finished_ = false;
};

}  // namespace tarvel::app::views
