/*
 * Rounds a window in one of two ways: by translucency, or by a mask that RoundedMask, a child of
 * the window, cuts again on each resize or change of scale. scaleShape looks for that child, so on
 * the translucent path it finds nothing to do.
 */
#include "Tarveldrive/Views/Theme/WindowShape.h"

#include "Tarveldrive/Views/Theme/PanelBackground.h"

#include <QEvent>
#include <QRegion>

namespace tarvel::app::views {

namespace {

// Re-shapes its window on every resize, at the scale last asked.
class RoundedMask : public QObject {
public:
    RoundedMask(QWidget* window, double radius) : QObject(window), window_(window), radius_(radius) { apply(); }

    void setScale(double scale) {
        if (scale == scale_) return;
        scale_ = scale;
        apply();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Resize) apply();
        // Passes the event on, so the window still handles its own resize.
        return false;
    }

private:
    // Shrinks about the centre: a 400 by 200 window at scale 0.5 with radius 18 keeps the 200 by
    // 100 rectangle from (100, 50), with corners of 9.
    void apply() {
        const QRectF full(window_->rect());
        const QSizeF size = full.size() * scale_;
        const QRectF shown(full.center() - QPointF(size.width() / 2, size.height() / 2), size);
        window_->setMask(QRegion(roundedPath(shown, radius_ * scale_).toFillPolygon().toPolygon()));
    }

    QWidget* window_;
    double radius_;
    double scale_ = 1;
};

}  // namespace

void shapeRounded(QWidget* window, double radius, bool composited) {
    if (composited) {
        window->setAttribute(Qt::WA_TranslucentBackground);
        return;
    }
    window->setAttribute(Qt::WA_TranslucentBackground, false);
    window->installEventFilter(new RoundedMask(window, radius));
}

void scaleShape(QWidget* window, double scale) {
    if (!window) return;
    for (QObject* child : window->children())
        if (auto* mask = dynamic_cast<RoundedMask*>(child)) mask->setScale(scale);
}

int heightAtWidth(const QWidget* window, int width) {
    return window->hasHeightForWidth() ? window->heightForWidth(width) : window->sizeHint().height();
}

}  // namespace tarvel::app::views
