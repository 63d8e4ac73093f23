/*
 * Times a picture's entrance from its last showing and drives its repaints with a timer that runs
 * between showing and hiding.
 */
#include "Tarveldrive/Views/Onboarding/SceneClock.h"

#include "Tarveldrive/Views/Theme/Theme.h"

#include <algorithm>
#include <cmath>

namespace tarvel::app::views {

SceneClock::SceneClock(QWidget& owner, std::function<bool()> moving) : owner_(owner), moving_(std::move(moving)) {
    timer_.setInterval(16);
    QObject::connect(&timer_, &QTimer::timeout, &owner_, [this] {
        // The repaint is requested before the stop, so the resting state still gets drawn.
        owner_.update();
        if (moving_ && !moving_()) timer_.stop();
    });
}

bool SceneClock::still() const {
    return finished_ || Theme::shared().reduceMotion();
}

void SceneClock::shown() {
    since_.start();
    if (!still()) timer_.start();
}

void SceneClock::hidden() {
    timer_.stop();
}

void SceneClock::finish() {
    finished_ = true;
    timer_.stop();
    owner_.update();
}

double SceneClock::entrance(double delay, double duration) const {
    if (still()) return 1;
    if (!since_.isValid()) return 0;
    const double x = std::clamp((since_.elapsed() / 1000.0 - delay) / duration, 0.0, 1.0);
    // Cubic ease-out: with delay 0.2 and duration 0.5, 450 ms gives x = 0.5 and 1 - 0.125 = 0.875.
    return 1 - std::pow(1 - x, 3);
}

}  // namespace tarvel::app::views
