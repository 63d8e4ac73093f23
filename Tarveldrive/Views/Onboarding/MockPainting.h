// The onboarding illustrations' drawing pieces: a card (rounded fill, hairline border
// and a soft shadow), a symbol or a line of text in a box, a mock window's three
// buttons and the pointer arrow. Plain shapes, in the theme's colours; the callers
// pass every size and colour. Main thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QRectF>
#include <QString>

#include <string_view>

namespace tarvel::app::views {

struct CardLook {
    double radius = 14;
    QColor fill;
    bool border = true;
    // A black shadow: opacity, blur radius and downward offset, in points.
    double shadowOpacity = 0;
    double shadowBlur = 0;
    double shadowY = 0;
    QColor shadowColour = Qt::black;
};

void paintCard(QPainter& p, const QRectF& rect, const CardLook& look);
void paintSymbol(QPainter& p, const QRectF& box, std::string_view symbol, double size, const QColor& colour,
                 QFont::Weight weight = QFont::Normal);
void paintText(QPainter& p, const QRectF& box, const QString& text, const QFont& font, const QColor& colour,
               Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter);
// A title bar's minimise, maximise and close buttons, each `size` square and `gap`
// apart, ending at `topRight`, drawn as thin glyphs in `colour`.
void paintWindowButtons(QPainter& p, QPointF topRight, double size, double gap, const QColor& colour);
// The pointer arrow with its tip at `tip`, `height` tall, filled `fill` and ringed `ring`.
void paintPointer(QPainter& p, QPointF tip, double height, const QColor& fill, const QColor& ring);

}  // namespace tarvel::app::views
