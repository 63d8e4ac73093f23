#include "Tarveldrive/Views/Decor/BlossomScene.h"

#include "Tarveldrive/Views/Theme/Theme.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tarvel::app::views {

BlossomScene::BlossomScene(QWidget* parent) : QWidget(parent) {}

void BlossomScene::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipRect(rect());
    const double w = width();
    const double h = height();
    // A branch from the lower left with blossoms along it.
    QPainterPath branch(QPointF(-0.05 * w, 0.95 * h));
    branch.cubicTo(0.25 * w, 0.75 * h, 0.45 * w, 0.55 * h, 1.05 * w, 0.25 * h);
    p.setPen(QPen(QColor(0x6B, 0x4E, 0x3A, 200), std::max(2.0, h * 0.02), Qt::SolidLine, Qt::RoundCap));
    p.drawPath(branch);
    const QColor petal = themed(colours::petal);
    for (int i = 1; i <= 7; ++i) {
        const QPointF at = branch.pointAtPercent(i / 8.0);
        const double r = std::max(4.0, h * 0.045) * (0.8 + 0.1 * (i % 3));
        p.setPen(Qt::NoPen);
        for (int k = 0; k < 5; ++k) {
            const double a = k * 2 * M_PI / 5 + i;
            p.setBrush(petal);
            p.drawEllipse(QPointF(at.x() + std::cos(a) * r * 0.8, at.y() + std::sin(a) * r * 0.8), r * 0.7, r * 0.7);
        }
        p.setBrush(QColor(0xE3, 0x90, 0x7A));
        p.drawEllipse(at, r * 0.3, r * 0.3);
    }
}

}  // namespace tarvel::app::views
