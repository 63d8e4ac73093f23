// The background the floating panels stand on: `paper` at the tint's opacity over
// what lies behind, clipped to a rounded rectangle, with a 1-point `hairline` edge
// drawn inside it. Without a compositor the panel's window is shaped instead (see
// FloatingPanel), so the same painting serves both. Main thread (painting).
#pragma once

#include <QPainter>
#include <QPainterPath>
#include <QRectF>

namespace tarvel::app::views {

// A rounded rectangle with the design's continuous corners (approximated).
QPainterPath roundedPath(const QRectF& rect, double radius);
QPainterPath capsulePath(const QRectF& rect);

void paintPanelBackground(QPainter& painter, const QRectF& rect, double radius, double tint);
// A soft shadow of a rounded rectangle: black at `opacity` where it is deepest,
// fading out over `blur` points around its edge, moved down by `dy`.
void paintShadow(QPainter& painter, const QRectF& rect, double radius, double blur, double dy, double opacity);
// Strokes `path` with a pen of `width` inside its edge (inset by half the width).
void strokeInside(QPainter& painter, const QRectF& rect, double radius, const QColor& colour, double width);

}  // namespace tarvel::app::views
