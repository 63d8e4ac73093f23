#include "Tarveldrive/Views/Controls/ErrorText.h"

#include "Tarveldrive/Views/Theme/Fonts.h"
#include "Tarveldrive/Views/Theme/Theme.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace tarvel::app::views {

namespace {
QFont errorFont() { return textFont(12, QFont::Medium); }
constexpr double kSign = 14;
constexpr double kGap = 5;
constexpr int kWrap = Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop;
}  // namespace

ErrorText::ErrorText(QString text, QWidget* parent) : QWidget(parent), text_(std::move(text)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ErrorText::setText(QString text) {
    text_ = std::move(text);
    updateGeometry();
    update();
}

QRectF ErrorText::textRect(double width) const {
    const double room = std::max(1.0, width - kSign - kGap);
    return QFontMetricsF(errorFont()).boundingRect(QRectF(0, 0, room, 1e6), kWrap, text_);
}

int ErrorText::heightForWidth(int width) const {
    return int(std::ceil(std::max(textRect(width).height(), QFontMetricsF(errorFont()).height())));
}

QSize ErrorText::sizeHint() const {
    const double oneLine = QFontMetricsF(errorFont()).horizontalAdvance(text_) + kSign + kGap + 1;
    const int w = int(std::ceil(std::min(oneLine, 320.0)));
    return QSize(w, heightForWidth(w));
}

void ErrorText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor clay = themed(colours::clay);
    p.setPen(clay);
    const double line = QFontMetricsF(errorFont()).height();
    p.setFont(symbolFont(12));
    p.drawText(QRectF(0, 0, kSign, line), Qt::AlignCenter, symbolText("exclamationmark.triangle.fill"));
    p.setFont(errorFont());
    p.drawText(QRectF(kSign + kGap, 0, width() - kSign - kGap, height()), kWrap, text_);
}

}  // namespace tarvel::app::views
