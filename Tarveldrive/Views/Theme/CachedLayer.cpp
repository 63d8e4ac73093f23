#include "Tarveldrive/Views/Theme/CachedLayer.h"

#include "Tarveldrive/Views/Theme/Theme.h"

#include <cmath>

namespace tarvel::app::views {

CachedLayer::CachedLayer(QRectF area, std::function<void(QPainter&)> paint)
    : area_(area.toAlignedRect()), paint_(std::move(paint)) {}

void CachedLayer::draw(QPainter& p, double pixelRatio) {
    const Appearance appearance = Theme::shared().appearance();
    if (image_.isNull() || appearance_ != appearance || ratio_ != pixelRatio) {
        const QSize pixels(int(std::ceil(area_.width() * pixelRatio)), int(std::ceil(area_.height() * pixelRatio)));
        image_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        image_.setDevicePixelRatio(pixelRatio);
        image_.fill(Qt::transparent);
        QPainter layer(&image_);
        layer.setRenderHint(QPainter::Antialiasing);
        layer.setRenderHint(QPainter::TextAntialiasing);
        layer.translate(-area_.topLeft());
        paint_(layer);
        layer.end();
        appearance_ = appearance;
        ratio_ = pixelRatio;
        ++paints_;
    }
    p.drawImage(area_.topLeft(), image_);
}

}  // namespace tarvel::app::views
