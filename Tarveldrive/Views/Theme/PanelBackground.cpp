#include "Tarveldrive/Views/Theme/PanelBackground.h"

#include "Tarveldrive/Views/Theme/Theme.h"

#include <algorithm>

namespace tarvel::app::views {

QPainterPath roundedPath(const QRectF& rect, double radius) {
    QPainterPath path;
    const double r = std::min({radius, rect.width() / 2, rect.height() / 2});
    path.addRoundedRect(rect, r, r);
    return path;
}

QPainterPath capsulePath(const QRectF& rect) { return roundedPath(rect, std::min(rect.width(), rect.height()) / 2); }

void strokeInside(QPainter& painter, const QRectF& rect, double radius, const QColor& colour, double width) {
    if (width <= 0 || colour.alpha() == 0) return;
    const double half = width / 2;
    QPen pen(colour, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.save();
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(roundedPath(rect.adjusted(half, half, -half, -half), std::max(0.0, radius - half)));
    painter.restore();
}

void paintShadow(QPainter& painter, const QRectF& rect, double radius, double blur, double dy, double opacity) {
    // Layers from `blur` outside the edge to half of it inside: where they all cover
    // the shadow is deepest, and it fades linearly outward. No blur filter needed.
    constexpr int layers = 12;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor layer(0, 0, 0);
    layer.setAlphaF(float(opacity / layers));
    painter.setBrush(layer);
    const QRectF at = rect.translated(0, dy);
    for (int k = 0; k < layers; ++k) {
        const double e = blur - 1.5 * blur * k / (layers - 1);
        painter.drawPath(roundedPath(at.adjusted(-e, -e, e, e), std::max(0.0, radius + e)));
    }
    painter.restore();
}

void paintPanelBackground(QPainter& painter, const QRectF& rect, double radius, double tint) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipPath(roundedPath(rect, radius));
    // No blur behind windows on this desktop: the panel body carries the canvas
    // faintly under the tint so it never looks empty.
    painter.fillRect(rect, Theme::shared().colour(colours::canvas, 1 - tint));
    painter.fillRect(rect, Theme::shared().colour(colours::paper, tint));
    painter.setClipping(false);
    strokeInside(painter, rect, radius, Theme::shared().colour(colours::hairline), 1);
    painter.restore();
}

}  // namespace tarvel::app::views
