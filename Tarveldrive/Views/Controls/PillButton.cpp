#include "Tarveldrive/Views/Controls/PillButton.h"

#include "Tarveldrive/Model/Theme/ControlLooks.h"
#include "Tarveldrive/Views/Theme/Fonts.h"
#include "Tarveldrive/Views/Theme/PanelBackground.h"
#include "Tarveldrive/Views/Theme/Theme.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace tarvel::app::views {

namespace {
QFont pillFont() { return textFont(12.5, QFont::Medium); }
constexpr double kHeight = 30;
}  // namespace

PillButton::PillButton(QString label, QWidget* parent) : QAbstractButton(parent) {
    setText(label);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize PillButton::sizeHint() const {
    return QSize(int(std::ceil(QFontMetricsF(pillFont()).horizontalAdvance(text()) + 28)), int(kHeight));
}

void PillButton::paintEvent(QPaintEvent*) {
    const PillBodyLook look = pillBodyLook(isEnabled(), isDown());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF body(0, (height() - kHeight) / 2, width(), kHeight);
    p.fillPath(capsulePath(body), themed(look.fill));
    strokeInside(p, body, kHeight / 2, themed(colours::hairline, look.borderOpacity), 1);
    p.setPen(themed(look.label));
    p.setFont(pillFont());
    p.drawText(body, Qt::AlignCenter, text());
}

}  // namespace tarvel::app::views
