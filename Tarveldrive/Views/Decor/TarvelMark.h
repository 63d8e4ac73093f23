// The product mark, painted from its paths on a 64 × 64 grid (scaled to any
// rectangle, each axis on its own): a petal-shaped body and a stem, turned 38°.
// `onDark` keeps the stem light for dark surfaces; otherwise it follows the
// appearance. Main thread only.
#pragma once

#include <QColor>
#include <QPainter>
#include <QWidget>

namespace tarvel::app::views {

// Paints the mark into `rect` with the given body and stem colours.
void paintMark(QPainter& painter, const QRectF& rect, const QColor& body, const QColor& stem);

class TarvelMark : public QWidget {
public:
    TarvelMark(double size, bool onDark, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double size_;
    bool onDark_;
};

}  // namespace tarvel::app::views
