#include "Tarveldrive/Views/Controls/ScaleEffect.h"

#include <QPainter>

namespace tarvel::app::views {

void ScaleEffect::setScale(double scale) {
    if (scale == scale_) return;
    scale_ = scale;
    update();
}

void ScaleEffect::draw(QPainter* painter) {
    if (scale_ == 1) {
        drawSource(painter);
        return;
    }
    QPoint offset;
    const QPixmap image = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
    const QPointF centre = sourceBoundingRect(Qt::LogicalCoordinates).center();
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->translate(centre);
    painter->scale(scale_, scale_);
    painter->translate(-centre);
    painter->drawPixmap(offset, image);
    painter->restore();
}

}  // namespace tarvel::app::views
