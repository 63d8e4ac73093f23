#include "Tarveldrive/Views/Controls/ProgressRing.h"

#include "Tarveldrive/Model/Theme/ControlLooks.h"
#include "Tarveldrive/Model/Theme/Motion.h"
#include "Tarveldrive/Views/Theme/Theme.h"

#include <QPainter>

#include <cmath>

namespace tarvel::app::views {

namespace {
constexpr double kLine = 2.4;
const Spring kRingSpring{0.5, 0.9};
}  // namespace

ProgressRing::ProgressRing(double value, double size, QWidget* parent)
    : QWidget(parent), size_(size), tween_(this, [this] { update(); }) {
    setFixedSize(sizeHint());
    tween_.jump(value);
}

void ProgressRing::setValue(double value) {
    tween_.animate(value, [](double s) { return kRingSpring.progress(s); }, kRingSpring.settleTime());
}

QSize ProgressRing::sizeHint() const { return QSize(int(std::ceil(size_)), int(std::ceil(size_))); }

void ProgressRing::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The stroke is centred on the circle inside the frame.
    const double inset = kLine / 2;
    const QRectF circle((width() - size_) / 2 + inset, (height() - size_) / 2 + inset, size_ - kLine, size_ - kLine);
    QPen track(themed(colours::hairline), kLine, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    p.setPen(track);
    p.drawEllipse(circle);
    QPen arc(themed(colours::ink), kLine, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    p.setPen(arc);
    const double fraction = progressArc(tween_.value());
    // Qt angles run counter-clockwise from three o'clock in 1/16 degrees.
    p.drawArc(circle, 90 * 16, -int(std::lround(fraction * 360 * 16)));
}

}  // namespace tarvel::app::views
