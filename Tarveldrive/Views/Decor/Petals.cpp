#include "Tarveldrive/Views/Decor/Petals.h"

#include "Tarveldrive/Model/Theme/Decor.h"
#include "Tarveldrive/Views/Theme/Theme.h"

#include <QDateTime>
#include <QPainter>

namespace tarvel::app::views {

Petals::Petals(int count, QWidget* parent) : QWidget(parent), count_(std::max(count, 0)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    frames_.setInterval(16);
    QObject::connect(&frames_, &QTimer::timeout, this, [this] { update(); });
}

void Petals::freezeAt(double seconds) {
    frozen_ = seconds;
    frames_.stop();
    update();
}

void Petals::showEvent(QShowEvent*) {
    if (!frozen_ && count_ > 0 && !Theme::shared().reduceMotion()) frames_.start();
}

void Petals::hideEvent(QHideEvent*) { frames_.stop(); }

void Petals::paintEvent(QPaintEvent*) {
    if (Theme::shared().reduceMotion() || count_ == 0) return;
    // Seconds since 1 January 2001, the design's epoch.
    const double t = frozen_ ? *frozen_ : double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - 978307200.0;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colour = themed(colours::petal);
    for (int i = 0; i < count_; ++i) {
        const PetalPose pose = petalPose(size_t(i), t, width(), height());
        p.save();
        p.translate(pose.x, pose.y);
        p.rotate(pose.angle * 180 / M_PI);
        p.setOpacity(pose.opacity);
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(QRectF(-5 * pose.scale, -3.2 * pose.scale, 10 * pose.scale, 6.4 * pose.scale));
        p.restore();
    }
}

}  // namespace tarvel::app::views
