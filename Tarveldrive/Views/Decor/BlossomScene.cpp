#include "Tarveldrive/Views/Decor/BlossomScene.h"

#include "Tarveldrive/Views/Theme/Theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace tarvel::app::views {

namespace {

const QColor kBark(0x5B, 0x40, 0x33);
const QColor kPetalTip(0xFF, 0xF1, 0xF6);
const QColor kPetalHeart(0xE8, 0x8F, 0xB1);
const QColor kBud(0xE0, 0x6F, 0x98);
const QColor kEye(0xC0, 0x46, 0x72);
const QColor kPollen(0xF2, 0xC9, 0x4C);
const QColor kLeaf(0x9C, 0xB9, 0x5A);

// A branch of tapering width along a cubic curve.
void limb(QPainter& p, QPointF a, QPointF c1, QPointF c2, QPointF b, double from, double to) {
    QPainterPath path(a);
    path.cubicTo(c1, c2, b);
    constexpr int steps = 36;
    QPointF last = path.pointAtPercent(0);
    for (int i = 1; i <= steps; ++i) {
        const double t = double(i) / steps;
        const QPointF at = path.pointAtPercent(t);
        p.setPen(QPen(kBark, from + (to - from) * t, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(last, at);
        last = at;
    }
}

// One notched petal pointing along +x, `length` long.
QPainterPath petalPath(double length) {
    const double w = length * 0.78;
    QPainterPath path(QPointF(0, 0));
    path.cubicTo(QPointF(0.3 * length, -0.6 * w), QPointF(0.86 * length, -0.62 * w),
                 QPointF(length, -0.16 * w));
    path.lineTo(QPointF(0.86 * length, 0));
    path.lineTo(QPointF(length, 0.16 * w));
    path.cubicTo(QPointF(0.86 * length, 0.62 * w), QPointF(0.3 * length, 0.6 * w), QPointF(0, 0));
    return path;
}

// An open five-petalled flower of radius `r`, turned by `turn` degrees.
void flower(QPainter& p, QPointF at, double r, double turn, double opacity = 1) {
    p.save();
    p.setOpacity(opacity);
    p.translate(at);
    p.rotate(turn);
    QRadialGradient fill(QPointF(0, 0), r);
    fill.setColorAt(0, kPetalHeart);
    fill.setColorAt(0.45, themed(colours::petal));
    fill.setColorAt(1, kPetalTip);
    const QPainterPath petal = petalPath(r);
    p.setPen(QPen(QColor(0xE3, 0x9C, 0xB7, 120), std::max(0.6, r * 0.04)));
    p.setBrush(fill);
    for (int k = 0; k < 5; ++k) {
        p.save();
        p.rotate(k * 72.0);
        p.drawPath(petal);
        p.restore();
    }
    p.setPen(QPen(kEye, std::max(0.6, r * 0.05), Qt::SolidLine, Qt::RoundCap));
    for (int k = 0; k < 8; ++k) {
        const double a = (k * 45.0 + 20) * M_PI / 180;
        const QPointF tip(std::cos(a) * r * 0.42, std::sin(a) * r * 0.42);
        p.drawLine(QPointF(0, 0), tip);
        p.save();
        p.setPen(Qt::NoPen);
        p.setBrush(kPollen);
        p.drawEllipse(tip, r * 0.06, r * 0.06);
        p.restore();
    }
    p.setPen(Qt::NoPen);
    p.setBrush(kEye);
    p.drawEllipse(QPointF(0, 0), r * 0.13, r * 0.13);
    p.restore();
}

void bud(QPainter& p, QPointF at, double r, double turn) {
    p.save();
    p.translate(at);
    p.rotate(turn);
    p.setPen(Qt::NoPen);
    p.setBrush(kLeaf.darker(115));
    p.drawEllipse(QRectF(-r * 0.9, -r * 0.35, r * 0.8, r * 0.7));
    p.setBrush(kBud);
    p.drawEllipse(QRectF(-r * 0.4, -r * 0.5, r * 1.2, r));
    p.restore();
}

void leaf(QPainter& p, QPointF at, double length, double turn) {
    p.save();
    p.translate(at);
    p.rotate(turn);
    QPainterPath path(QPointF(0, 0));
    path.quadTo(QPointF(length * 0.5, -length * 0.32), QPointF(length, 0));
    path.quadTo(QPointF(length * 0.5, length * 0.32), QPointF(0, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(kLeaf);
    p.drawPath(path);
    p.restore();
}

void loosePetal(QPainter& p, QPointF at, double r, double turn) {
    p.save();
    p.translate(at);
    p.rotate(turn);
    p.setOpacity(0.75);
    p.setPen(Qt::NoPen);
    p.setBrush(themed(colours::petal));
    p.drawPath(petalPath(r));
    p.restore();
}

void paintScene(QPainter& p, double w, double h) {
    // Flower size follows the shorter side, within reason for a wide strip.
    const double r = std::clamp(std::min(h * 0.11, w * 0.03), 5.0, 30.0);
    auto at = [&](double x, double y) { return QPointF(x * w, y * h); };

    QRadialGradient glow(at(0.9, 0.0), std::max(w * 0.45, h));
    glow.setColorAt(0, QColor(0xF6, 0xC4, 0xD6, 150));
    glow.setColorAt(1, QColor(0xF6, 0xC4, 0xD6, 0));
    p.fillRect(QRectF(0, 0, w, h), glow);

    // The branch from the right edge, and its twig along the top edge.
    limb(p, at(1.02, 0.72), at(0.95, 0.6), at(0.9, 0.3), at(0.8, 0.06), r * 0.75, r * 0.4);
    limb(p, at(0.8, 0.06), at(0.72, -0.02), at(0.62, 0.06), at(0.5, 0.03), r * 0.4, r * 0.16);
    limb(p, at(0.92, 0.42), at(0.96, 0.25), at(0.97, 0.12), at(1.0, 0.02), r * 0.35, r * 0.15);
    limb(p, at(0.66, 0.04), at(0.63, -0.03), at(0.6, -0.04), at(0.58, -0.08), r * 0.2, r * 0.1);
    leaf(p, at(0.86, 0.24), r * 1.4, -150);
    leaf(p, at(0.7, 0.03), r * 1.1, 160);
    flower(p, at(0.97, 0.5), r * 1.35, 10);
    flower(p, at(0.9, 0.36), r * 1.15, 40, 0.95);
    flower(p, at(0.985, 0.16), r * 1.0, 70);
    flower(p, at(0.82, 0.1), r * 1.25, 25);
    flower(p, at(0.74, 0.02), r * 0.95, 55, 0.9);
    flower(p, at(0.65, 0.06), r * 0.8, 5, 0.85);
    flower(p, at(0.555, 0.02), r * 0.7, 35, 0.8);
    bud(p, at(0.5, 0.03), r * 0.55, 200);
    bud(p, at(0.6, 0.0), r * 0.5, 230);
    bud(p, at(0.93, 0.62), r * 0.6, 120);
    loosePetal(p, at(0.5, 0.0), r * 0.5, 120);
    loosePetal(p, at(0.86, 0.66), r * 0.6, 75);
    loosePetal(p, at(0.99, 0.86), r * 0.5, 20);

    // The sprig rising from the bottom edge, a fifth of the way in.
    limb(p, at(0.27, 1.05), at(0.26, 0.95), at(0.255, 0.85), at(0.27, 0.68), r * 0.5, r * 0.2);
    limb(p, at(0.262, 0.9), at(0.245, 0.86), at(0.235, 0.88), at(0.225, 0.92), r * 0.28, r * 0.14);
    leaf(p, at(0.265, 0.8), r * 1.2, -20);
    flower(p, at(0.27, 0.68), r * 1.0, 15, 0.9);
    flower(p, at(0.225, 0.92), r * 0.85, 50, 0.85);
    flower(p, at(0.3, 0.86), r * 0.9, 80);
    bud(p, at(0.285, 0.6), r * 0.5, -70);
}

}  // namespace

BlossomScene::BlossomScene(QWidget* parent) : QWidget(parent) {}

QImage BlossomScene::picture(QSize size, double pixelRatio) {
    QImage image(size * pixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(pixelRatio);
    image.fill(Qt::transparent);
    if (size.isEmpty()) return image;
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipRect(QRect(QPoint(), size));
    paintScene(p, size.width(), size.height());
    return image;
}

void BlossomScene::paintEvent(QPaintEvent*) {
    const double ratio = devicePixelRatioF();
    if (cache_.isNull() || cache_.size() != size() * ratio || cache_.devicePixelRatio() != ratio)
        cache_ = picture(size(), ratio);
    QPainter p(this);
    p.drawImage(QPoint(0, 0), cache_);
}

}  // namespace tarvel::app::views
