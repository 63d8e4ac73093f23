/*
 * Small painting helpers that share one habit: each saves the painter, sets its own pen, brush or
 * font, draws and restores, so a caller's painter state, including its opacity and transform,
 * applies to the drawing and comes back unchanged.
 */
#include "Tarveldrive/Views/Onboarding/MockPainting.h"

#include "Tarveldrive/Views/Theme/Fonts.h"
#include "Tarveldrive/Views/Theme/PanelBackground.h"
#include "Tarveldrive/Views/Theme/Theme.h"

#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tarvel::app::views {

void paintCard(QPainter& p, const QRectF& rect, const CardLook& look) {
    p.save();
    p.setPen(Qt::NoPen);
    if (look.shadowOpacity > 0 && look.shadowBlur > 0) {
        // A blur stood in for by a few widening, fading layers: cheap, and soft enough
        // at these sizes.
        constexpr int layers = 6;
        const QRectF base = rect.translated(0, look.shadowY);
        // From the widest layer to the narrowest. With a blur of 18 the spreads run from 9 down to
        // 1.5, and the corner radius grows by the same amount so the curves stay parallel. An
        // opacity of 0.12 gives each layer 0.016; where six overlap that adds up to about 0.09.
        for (int i = layers; i >= 1; --i) {
            const double spread = look.shadowBlur * i / layers / 2;
            QColor c = look.shadowColour;
            c.setAlphaF(std::clamp(look.shadowOpacity / layers * 0.8, 0.0, 1.0));
            p.setBrush(c);
            p.drawPath(roundedPath(base.adjusted(-spread, -spread, spread, spread), look.radius + spread));
        }
    }
    // Drawn over the shadow, so a translucent fill lets some of it show through.
    p.setBrush(look.fill);
    p.drawPath(roundedPath(rect, look.radius));
    if (look.border) strokeInside(p, rect, look.radius, themed(colours::hairline), 1);
    p.restore();
}

void paintSymbol(QPainter& p, const QRectF& box, std::string_view symbol, double size, const QColor& colour,
                 QFont::Weight weight) {
    p.save();
    p.setPen(colour);
    // The font is set 15 % larger than the size asked for: 11 becomes 12.65.
    p.setFont(symbolFont(size * 1.15, weight));
    p.drawText(box, Qt::AlignCenter, symbolText(symbol));
    p.restore();
}

void paintText(QPainter& p, const QRectF& box, const QString& text, const QFont& font, const QColor& colour,
               Qt::Alignment align) {
    p.save();
    p.setPen(colour);
    p.setFont(font);
    p.drawText(box, int(align) | Qt::TextSingleLine, text);
    p.restore();
}

void paintWindowButtons(QPainter& p, QPointF topRight, double size, double gap, const QColor& colour) {
    p.save();
    p.setPen(QPen(colour, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const double inset = size * 0.2;
    // From the right: close, maximise, minimise, as the desktop's title bars order them.
    for (int i = 0; i < 3; ++i) {
        // Laid out leftwards from the right end: with size and gap both 9, the boxes start 9, 27
        // and 45 points left of topRight.
        const QRectF box(topRight.x() - size - i * (size + gap), topRight.y(), size, size);
        const QRectF glyph = box.adjusted(inset, inset, -inset, -inset);
        if (i == 0) {
            p.drawLine(glyph.topLeft(), glyph.bottomRight());
            p.drawLine(glyph.topRight(), glyph.bottomLeft());
        } else if (i == 1) {
            p.drawRect(glyph);
        } else {
            p.drawLine(QPointF(glyph.left(), glyph.bottom()), glyph.bottomRight());
        }
    }
    p.restore();
}

void paintPointer(QPainter& p, QPointF tip, double height, const QColor& fill, const QColor& ring) {
    // The outline is laid out on a grid 16 units high, so one unit is a sixteenth of the height.
    // Its lowest point is at 16 units and its width is 10.4; the ring reaches 0.8 of a unit beyond
    // that.
    const double s = height / 16;
    QPainterPath arrow;
    arrow.moveTo(tip);
    arrow.lineTo(tip + QPointF(0, 14 * s));
    arrow.lineTo(tip + QPointF(3.6 * s, 10.8 * s));
    arrow.lineTo(tip + QPointF(6.2 * s, 16 * s));
    arrow.lineTo(tip + QPointF(8.4 * s, 15 * s));
    arrow.lineTo(tip + QPointF(5.9 * s, 9.9 * s));
    arrow.lineTo(tip + QPointF(10.4 * s, 9.9 * s));
    arrow.closeSubpath();
    p.save();
    p.setPen(QPen(ring, 1.6 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(fill);
    p.drawPath(arrow);
    p.restore();
}

}  // namespace tarvel::app::views
