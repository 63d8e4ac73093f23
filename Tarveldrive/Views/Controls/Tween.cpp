#include "Tarveldrive/Views/Controls/Tween.h"

namespace tarvel::app::views {

Tween::Tween(QObject* parent, std::function<void()> onFrame) : QObject(parent), onFrame_(std::move(onFrame)) {
    timer_.setInterval(16);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
}

void Tween::animate(double to, Curve curve, double settleSeconds) {
    if (to == to_ && running()) return;
    from_ = value_;
    to_ = to;
    curve_ = std::move(curve);
    settle_ = settleSeconds;
    clock_.start();
    timer_.start();
    tick();
}

void Tween::jump(double to) {
    timer_.stop();
    from_ = to_ = value_ = to;
    if (onFrame_) onFrame_();
}

void Tween::tick() {
    const double seconds = double(clock_.nsecsElapsed()) / 1e9;
    if (seconds >= settle_) {
        timer_.stop();
        value_ = to_;
    } else {
        value_ = from_ + (to_ - from_) * curve_(seconds);
    }
    if (onFrame_) onFrame_();
}

}  // namespace tarvel::app::views
