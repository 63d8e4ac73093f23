#include "Tarveldrive/Views/Controls/CapsuleText.h"

#include "Tarveldrive/Views/Theme/Fonts.h"
#include "Tarveldrive/Views/Theme/PanelBackground.h"
#include "Tarveldrive/Views/Theme/Theme.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tarvel::app::views {

namespace {
QFont capsuleFont() { return textFont(11, QFont::Medium); }
}  // namespace

CapsuleText::CapsuleText(QString text, Metrics metrics, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), metrics_(metrics) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void CapsuleText::setText(QString text) {
    text_ = std::move(text);
    updateGeometry();
    update();
}

QSize CapsuleText::sizeHint() const {
    QFontMetricsF metrics(capsuleFont());
    const double w = std::max(metrics_.minWidth, metrics.horizontalAdvance(text_) + 2 * metrics_.padX);
    const double h = std::max(metrics_.minHeight, metrics.height() + 2 * metrics_.padY);
    return QSize(int(std::ceil(w)), int(std::ceil(h)));
}

void CapsuleText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(capsulePath(QRectF(rect())), themed(colours::wash));
    p.setPen(themed(colours::chipText));
    p.setFont(capsuleFont());
    p.drawText(QRectF(rect()), Qt::AlignCenter, text_);
}

}  // namespace tarvel::app::views
