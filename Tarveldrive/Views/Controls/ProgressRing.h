// A circular progress indicator `size` points across: a `hairline` track and an `ink`
// arc from twelve o'clock, clockwise, never shorter than 0.02 of the circle. A new
// value springs into place (response 0.5 s, damping 0.9). Main thread only.
#pragma once

#include "Tarveldrive/Views/Controls/Tween.h"

#include <QWidget>

namespace tarvel::app::views {

class ProgressRing : public QWidget {
public:
    ProgressRing(double value, double size, QWidget* parent = nullptr);
    void setValue(double value);
    double value() const { return tween_.target(); }
    // The fraction drawn now (mid-motion while it springs).
    double shownValue() const { return tween_.value(); }
    void finishMotion() { tween_.finish(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double size_;
    Tween tween_;
};

}  // namespace tarvel::app::views
