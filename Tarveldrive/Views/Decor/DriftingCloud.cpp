#include "Tarveldrive/Views/Decor/DriftingCloud.h"

#include "Tarveldrive/Model/Theme/Decor.h"
#include "Tarveldrive/Model/Theme/Motion.h"
#include "Tarveldrive/Views/Theme/Theme.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tarvel::app::views {

namespace {
constexpr double kAspect = 0.5;  // height over width of the drawn cloud
}

DriftingCloud::DriftingCloud(std::string image, double width, bool b, QWidget* parent)
    : QWidget(parent), image_(std::move(image)), width_(width), b_(b), tween_(this, [this] {
          update();
          // Back and forth for ever: each end starts the way back.
          if (!tween_.running() && isVisible()) glide(tween_.value() > 0.5 ? 0 : 1);
      }) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize DriftingCloud::sizeHint() const {
    const CloudDrift d = cloudDrift(b_);
    return QSize(int(std::ceil(width_ + std::abs(d.dx))), int(std::ceil(width_ * kAspect + std::abs(d.dy))));
}

void DriftingCloud::glide(double to) {
    const double seconds = cloudDrift(b_).seconds;
    // Ease in and out, as a cubic timing curve.
    const TimingCurve curve{0.42, 0, 0.58, 1, seconds};
    tween_.animate(to, [curve](double s) { return curve.progress(s); }, seconds);
}

void DriftingCloud::showEvent(QShowEvent*) {
    if (Theme::shared().reduceMotion() || tween_.running()) return;
    glide(1);
}

void DriftingCloud::paintEvent(QPaintEvent*) {
    const CloudDrift d = cloudDrift(b_);
    const double h = width_ * kAspect;
    const double x0 = d.dx < 0 ? -d.dx : 0;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(x0 + d.dx * tween_.value(), d.dy * tween_.value());
    QPainterPath cloud;
    cloud.addEllipse(QRectF(0.05 * width_, 0.45 * h, 0.5 * width_, 0.5 * h));
    cloud.addEllipse(QRectF(0.25 * width_, 0.1 * h, 0.45 * width_, 0.8 * h));
    cloud.addEllipse(QRectF(0.5 * width_, 0.35 * h, 0.45 * width_, 0.6 * h));
    cloud.setFillRule(Qt::WindingFill);
    p.fillPath(cloud.simplified(), Theme::shared().appearance() == Appearance::night ? QColor(255, 255, 255, 40)
                                                                                      : QColor(255, 255, 255, 230));
}

}  // namespace tarvel::app::views
