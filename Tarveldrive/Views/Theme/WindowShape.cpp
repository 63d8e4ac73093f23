#include "Tarveldrive/Views/Theme/WindowShape.h"

#include "Tarveldrive/Views/Theme/PanelBackground.h"

#include <QEvent>
#include <QRegion>

namespace tarvel::app::views {

namespace {

// Re-shapes its window on every resize.
class RoundedMask : public QObject {
public:
    RoundedMask(QWidget* window, double radius) : QObject(window), window_(window), radius_(radius) { apply(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Resize) apply();
        return false;
    }

private:
    void apply() { window_->setMask(QRegion(roundedPath(QRectF(window_->rect()), radius_).toFillPolygon().toPolygon())); }

    QWidget* window_;
    double radius_;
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

int heightAtWidth(const QWidget* window, int width) {
    return window->hasHeightForWidth() ? window->heightForWidth(width) : window->sizeHint().height();
}

}  // namespace tarvel::app::views
