#include "Tarveldrive/Views/Decor/TarvelMark.h"

#include "Tarveldrive/Views/Theme/Theme.h"

#include <QPainterPath>
#include <QTransform>

#include <cmath>

namespace tarvel::app::views {

namespace {

QTransform turn() {
    QTransform t;
    t.translate(32, 34);
    t.rotateRadians(0.6632251157578452);
    t.translate(-32, -34);
    return t;
}

const QPainterPath& bodyPath() {
    static const QPainterPath path = [] {
        QPainterPath p(QPointF(32, 52));
        p.cubicTo(23.5, 49, 18.2, 39, 18.8, 28);
        p.cubicTo(19.4, 19, 23.4, 11.6, 28, 8.3);
        p.quadTo(30.8, 7.2, 32.4, 11.8);
        p.quadTo(34, 7.4, 36.4, 8.5);
        p.cubicTo(40.8, 12, 43.4, 19.5, 43.6, 27.6);
        p.lineTo(37.2, 27.9);
        p.quadTo(40.2, 30.6, 43.4, 31.6);
        p.cubicTo(42.4, 41.5, 38.4, 49.4, 32, 52);
        p.closeSubpath();
        return turn().map(p);
    }();
    return path;
}

const QPainterPath& stemPath() {
    static const QPainterPath path = [] {
        QPainterPath p(QPointF(32, 61));
        p.lineTo(32, 18.5);
        return turn().map(p);
    }();
    return path;
}

}  // namespace

void paintMark(QPainter& painter, const QRectF& rect, const QColor& body, const QColor& stem) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(rect.topLeft());
    painter.scale(rect.width() / 64, rect.height() / 64);
    painter.fillPath(bodyPath(), body);
    QPen pen(stem, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.strokePath(stemPath(), pen);
    painter.restore();
}

TarvelMark::TarvelMark(double size, bool onDark, QWidget* parent) : QWidget(parent), size_(size), onDark_(onDark) {
    setFixedSize(sizeHint());
    setAccessibleName(QStringLiteral("tarvel drive"));
}

QSize TarvelMark::sizeHint() const { return QSize(int(std::ceil(size_)), int(std::ceil(size_))); }

void TarvelMark::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF square((width() - size_) / 2, (height() - size_) / 2, size_, size_);
    paintMark(p, square, themed(colours::markFill), themed(onDark_ ? colours::markStemOnDark : colours::markStem));
}

}  // namespace tarvel::app::views
