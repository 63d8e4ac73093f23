// A still part of an animated picture, painted once into an image and then copied at
// each frame: antialiased cards and their soft shadows cost far more to fill than to
// copy. The image is painted again when the appearance or the screen's pixel ratio
// changes; the painting must depend on nothing else. Main thread only.
#pragma once

#include "Tarveldrive/Model/Theme/ThemeColour.h"

#include <QImage>
#include <QPainter>
#include <QRectF>

#include <functional>
#include <optional>

namespace tarvel::app::views {

class CachedLayer {
public:
    // `area`: what the layer covers, in the coordinates of the painter it is drawn
    // into (shadows included); `paint` draws in those same coordinates.
    CachedLayer(QRectF area, std::function<void(QPainter&)> paint);

    // Copies the layer into `p` (under its transform and opacity), painting it first
    // when it is missing or stale for `pixelRatio`.
    void draw(QPainter& p, double pixelRatio);
    // How many times the image was painted (tests).
    int paints() const { return paints_; }

private:
    QRectF area_;
    std::function<void(QPainter&)> paint_;
    QImage image_;
    std::optional<Appearance> appearance_;
    double ratio_ = 0;
    int paints_ = 0;
};

}  // namespace tarvel::app::views
