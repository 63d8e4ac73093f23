#include "Tarveldrive/Views/StatusItem/BadgeImage.h"

#include "Tarveldrive/Views/Decor/TarvelMark.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tarvel::app::views {

namespace {

constexpr double kSymbol = 9;  // the symbol's box, points

enum class Glyph { arrowUp, arrowCircle, arrowCircleFill, pauseFill, wifiSlash, wifiExclamation, exclamationFill };

std::optional<Glyph> glyphFor(std::string_view symbol) {
    if (symbol == "arrow.up") return Glyph::arrowUp;
    if (symbol == "arrow.up.circle") return Glyph::arrowCircle;
    if (symbol == "arrow.up.circle.fill") return Glyph::arrowCircleFill;
    if (symbol == "pause.circle.fill") return Glyph::pauseFill;
    if (symbol == "wifi.slash") return Glyph::wifiSlash;
    if (symbol == "wifi.exclamationmark") return Glyph::wifiExclamation;
    if (symbol == "exclamationmark.circle.fill") return Glyph::exclamationFill;
    return std::nullopt;
}

QPainterPath arrowPath(const QRectF& r, double scale) {
    QPainterPath p;
    const double cx = r.center().x();
    p.moveTo(cx, r.top() + r.height() * (0.5 - 0.32 * scale));
    p.lineTo(cx, r.top() + r.height() * (0.5 + 0.32 * scale));
    p.moveTo(cx - r.width() * 0.26 * scale, r.top() + r.height() * (0.5 - 0.06 * scale));
    p.lineTo(cx, r.top() + r.height() * (0.5 - 0.32 * scale));
    p.lineTo(cx + r.width() * 0.26 * scale, r.top() + r.height() * (0.5 - 0.06 * scale));
    return p;
}

QPainterPath wifiArcs(const QRectF& r) {
    QPainterPath p;
    const QPointF base(r.center().x(), r.bottom() - 0.5);
    for (double radius : {r.width() * 0.5, r.width() * 0.32}) {
        const QRectF box(base.x() - radius, base.y() - radius, 2 * radius, 2 * radius);
        p.arcMoveTo(box, 135);
        p.arcTo(box, 135, -90);
    }
    return p;
}

void drawGlyph(QPainter& p, Glyph glyph, const QRectF& r, const QColor& colour) {
    QPen pen(colour, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QRectF circle = r.adjusted(0.7, 0.7, -0.7, -0.7);
    switch (glyph) {
        case Glyph::arrowUp: p.drawPath(arrowPath(r, 1.3)); break;
        case Glyph::arrowCircle:
            p.drawEllipse(circle);
            p.drawPath(arrowPath(r, 0.8));
            break;
        case Glyph::arrowCircleFill: {
            // A filled disc with the arrow cut out of it.
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
            p.drawEllipse(r);
            p.setCompositionMode(QPainter::CompositionMode_Clear);
            p.setPen(QPen(Qt::black, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            p.drawPath(arrowPath(r, 0.8));
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            break;
        }
        case Glyph::pauseFill: {
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
            p.drawEllipse(r);
            p.setCompositionMode(QPainter::CompositionMode_Clear);
            const double w = r.width() * 0.14;
            const double h = r.height() * 0.44;
            p.setBrush(Qt::black);
            p.drawRect(QRectF(r.center().x() - 2 * w, r.center().y() - h / 2, w, h));
            p.drawRect(QRectF(r.center().x() + w, r.center().y() - h / 2, w, h));
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            break;
        }
        case Glyph::wifiSlash:
            p.drawPath(wifiArcs(r));
            p.drawPoint(QPointF(r.center().x(), r.bottom() - 1));
            p.drawLine(r.topLeft() + QPointF(0.5, 0.5), r.bottomRight() - QPointF(0.5, 0.5));
            break;
        case Glyph::wifiExclamation:
            p.drawPath(wifiArcs(r.adjusted(0, 0, -2.5, 0)));
            p.drawLine(QPointF(r.right() - 0.8, r.top() + 0.8), QPointF(r.right() - 0.8, r.bottom() - 3));
            p.drawPoint(QPointF(r.right() - 0.8, r.bottom() - 0.8));
            break;
        case Glyph::exclamationFill: {
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
            p.drawEllipse(r);
            p.setCompositionMode(QPainter::CompositionMode_Clear);
            p.setPen(QPen(Qt::black, 1.5, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(r.center().x(), r.top() + 2), QPointF(r.center().x(), r.center().y() + 0.8));
            p.drawPoint(QPointF(r.center().x(), r.bottom() - 2));
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            break;
        }
    }
}

}  // namespace

bool badgeHasSymbol(std::string_view symbol) { return glyphFor(symbol).has_value(); }

QImage badgeImage(std::optional<std::string_view> symbol, Appearance panel, double scale) {
    // Dark ink on a light panel, light ink on a dark one.
    const QColor ink = QColor::fromRgb(panel == Appearance::night ? 0xF2F2EE : 0x161714);
    const std::optional<Glyph> glyph = symbol ? glyphFor(*symbol) : std::nullopt;
    const int width = glyph ? badgeWidth : markSide;
    QImage image(int(std::ceil(width * scale)), int(std::ceil(badgeHeight * scale)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    paintMark(p, QRectF(0, 0, markSide, markSide), ink, ink);
    if (glyph) {
        const QRectF box(badgeWidth - kSymbol - 0.5, badgeHeight - kSymbol - 0.5, kSymbol, kSymbol);
        // The ring: the mark punched out around the symbol.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawEllipse(box.adjusted(-1.5, -1.5, 1.5, 1.5));
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        drawGlyph(p, *glyph, box, ink);
    }
    return image;
}

}  // namespace tarvel::app::views
