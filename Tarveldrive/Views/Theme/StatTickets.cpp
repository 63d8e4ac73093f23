#include "Tarveldrive/Views/Theme/StatTickets.h"

#include "Tarveldrive/Model/Theme/TicketLook.h"
#include "Tarveldrive/Views/Theme/Fonts.h"
#include "Tarveldrive/Views/Theme/PanelBackground.h"
#include "Tarveldrive/Views/Theme/Theme.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QRadialGradient>

#include <cmath>

namespace tarvel::app::views {

QPainterPath ticketShape(const QRectF& rect, double corner, double notch) {
    QPainterPath body = roundedPath(rect, ticketRadius(corner, rect.height()));
    const double y = rect.top() + ticketNotchAt * rect.height();
    QPainterPath notches;
    notches.addEllipse(QPointF(rect.left(), y), notch, notch);
    notches.addEllipse(QPointF(rect.right(), y), notch, notch);
    return body.subtracted(notches);
}

TicketCard::TicketCard(QString label, double value, Format format, bool compact, QWidget* parent)
    : QWidget(parent),
      label_(std::move(label)),
      value_(value),
      format_(std::move(format)),
      compact_(compact),
      tween_(this, [this] { update(); }) {
    const TicketLook look = ticketLook(compact_);
    setFixedHeight(int(look.height));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    tween_.jump(0);
}

void TicketCard::countTo(double value) {
    if (Theme::shared().reduceMotion()) {
        tween_.jump(value);
        return;
    }
    tween_.animate(value, [](double s) { return ticketCounting.progress(s); }, ticketCounting.duration);
}

void TicketCard::setValue(double value) {
    value_ = value;
    if (appeared_) countTo(value);
}

void TicketCard::showEvent(QShowEvent*) {
    if (appeared_) return;
    appeared_ = true;
    countTo(value_);
}

QString TicketCard::shownText() const { return QString::fromStdString(format_ ? format_(tween_.value()) : std::string()); }

QSize TicketCard::sizeHint() const {
    const TicketLook look = ticketLook(compact_);
    return QSize(compact_ ? 96 : 160, int(look.height));
}

void TicketCard::paintEvent(QPaintEvent*) {
    const TicketLook look = ticketLook(compact_);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = ticketShape(card, look.corner, look.notch);
    p.fillPath(shape, themed(colours::paper, 0.35));
    p.fillPath(shape, themed(colours::paper, 0.5));  // stands in for the frosted material
    p.setPen(QPen(QColor(255, 255, 255, int(255 * 0.55)), 1));
    p.drawPath(shape);

    const QRectF inner = card.adjusted(look.padX, look.padY, -look.padX, -look.padY);
    p.setPen(themed(colours::bodyText, 0.65));
    const QFont labelFont = textFont(look.labelSize, QFont::Medium);
    p.setFont(labelFont);
    p.drawText(inner, Qt::AlignLeft | Qt::AlignTop,
               QFontMetricsF(labelFont).elidedText(label_, Qt::ElideRight, inner.width()));

    // The number, shrunk to at most 0.6 of its size to fit, then cut.
    const QString number = shownText();
    double size = look.numberSize;
    QFont font = textFont(size, QFont::Medium, false, look.numberTracking);
    // Equal-width digits: every digit takes the widest digit's advance.
    auto digitWidth = [](const QFont& f) {
        QFontMetricsF m(f);
        double widest = 0;
        for (char c = '0'; c <= '9'; ++c) widest = std::max(widest, m.horizontalAdvance(QChar(c)));
        return widest;
    };
    auto textWidth = [&](const QFont& f) {
        QFontMetricsF m(f);
        double w = 0;
        for (QChar c : number) w += c.isDigit() ? digitWidth(f) : m.horizontalAdvance(c);
        return w;
    };
    while (textWidth(font) > inner.width() && size > look.numberSize * 0.6) {
        size = std::max(look.numberSize * 0.6, size - 0.5);
        font = textFont(size, QFont::Medium, false, look.numberTracking * size / look.numberSize);
    }
    p.setFont(font);
    p.setPen(themed(colours::bodyText));
    p.setClipRect(inner.adjusted(0, 0, 0, look.padY));
    QFontMetricsF metrics(font);
    double x = inner.left();
    const double baseline = inner.bottom() - metrics.descent();
    const double cell = digitWidth(font);
    for (QChar c : number) {
        if (c.isDigit()) {
            const double w = metrics.horizontalAdvance(c);
            p.drawText(QPointF(x + (cell - w) / 2, baseline), QString(c));
            x += cell;
        } else {
            p.drawText(QPointF(x, baseline), QString(c));
            x += metrics.horizontalAdvance(c);
        }
    }
}

StatTickets::StatTickets(DriveStats stats, bool compact, QWidget* parent) : QWidget(parent), compact_(compact) {
    const TicketLook look = ticketLook(compact);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 14);  // room for the shadow below
    row->setSpacing(int(look.rowSpacing));
    cards_[0] = new TicketCard(QString::fromUtf8(savedLabel.data(), int(savedLabel.size())), double(stats.saved),
                               statBytesText, compact);
    cards_[1] = new TicketCard(QString::fromUtf8(filesLabel.data(), int(filesLabel.size())), double(stats.files),
                               statCountText, compact);
    cards_[2] = new TicketCard(QString::fromUtf8(cacheLabel.data(), int(cacheLabel.size())), double(stats.cache),
                               statBytesText, compact);
    for (TicketCard* card : cards_) row->addWidget(card, 0, Qt::AlignVCenter);
}

void StatTickets::setStats(DriveStats stats) {
    cards_[0]->setValue(double(stats.saved));
    cards_[1]->setValue(double(stats.files));
    cards_[2]->setValue(double(stats.cache));
}

void StatTickets::finishMotion() {
    for (TicketCard* card : cards_) card->finishMotion();
}

void StatTickets::paintEvent(QPaintEvent*) {
    // A soft shadow under the row: a blurred black ellipse, 14 high, 10 down, inset 20.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double bottom = cards_[0]->geometry().bottom() + 1;
    const QRectF ellipse(20, bottom - 14 + 10, width() - 40, 14);
    QRadialGradient glow(ellipse.center(), ellipse.width() / 2);
    glow.setColorAt(0, QColor(0, 0, 0, int(255 * 0.12)));
    glow.setColorAt(1, QColor(0, 0, 0, 0));
    p.save();
    p.translate(ellipse.center());
    p.scale(1, ellipse.height() / ellipse.width() * 2);
    p.translate(-ellipse.center());
    p.fillRect(QRectF(ellipse.left(), ellipse.center().y() - ellipse.width() / 2, ellipse.width(), ellipse.width()), glow);
    p.restore();
}

}  // namespace tarvel::app::views
