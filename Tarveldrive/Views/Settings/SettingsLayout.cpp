#include "Tarveldrive/Views/Settings/SettingsLayout.h"

#include "Tarveldrive/Views/Controls/PillButton.h"
#include "Tarveldrive/Views/Controls/PillLabel.h"
#include "Tarveldrive/Views/Controls/WordReveal.h"
#include "Tarveldrive/Views/Controls/WrapLabel.h"
#include "Tarveldrive/Views/Theme/Fonts.h"
#include "Tarveldrive/Views/Theme/PanelBackground.h"
#include "Tarveldrive/Views/Theme/Theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPaintEvent>
#include <QPainterPath>
#include <QRadialGradient>
#include <QScrollBar>
#include <QVBoxLayout>

#include <utility>
#include <vector>

namespace tarvel::app::views {

QString qs(const std::string& text) { return QString::fromStdString(text); }

SettingsBackdrop::SettingsBackdrop(QWidget* parent) : QWidget(parent) {}

void SettingsBackdrop::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const bool night = Theme::shared().appearance() == Appearance::night;
    p.fillRect(rect(), themed(colours::canvas));
    QRadialGradient top(QPointF(width(), 0), 520);
    top.setColorAt(0, themed(colours::mist, night ? 0.14 : 0.35));
    top.setColorAt(1, Qt::transparent);
    p.fillRect(rect(), top);
    QRadialGradient bottom(QPointF(0, height()), 560);
    bottom.setColorAt(0, themed(colours::blush, night ? 0.5 : 0.6));
    bottom.setColorAt(1, Qt::transparent);
    p.fillRect(rect(), bottom);
}

namespace {

// A pane's scrolling body: it draws its cards' shadows, which fall outside the cards,
// each painted once per card size and then copied.
class PaneBody : public QWidget {
protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        const double ratio = devicePixelRatioF();
        const double margin = Card::shadowBlur + 1;
        // Card has no meta-object of its own: found by its C++ type.
        for (const QWidget* child : findChildren<QWidget*>()) {
            const auto* card = dynamic_cast<const Card*>(child);
            if (!card || !card->isVisibleTo(this)) continue;
            const QRectF box(QRectF(card->rect()).translated(card->mapTo(this, QPoint())));
            const QRectF area = box.adjusted(-margin, -margin, margin, margin + Card::shadowDrop);
            if (!QRectF(event->rect()).intersects(area)) continue;
            p.drawImage(area.topLeft(), shadow(card->size(), ratio));
        }
    }

private:
    const QImage& shadow(QSize card, double ratio) {
        for (const auto& [size, image] : shadows_)
            if (size == card && image.devicePixelRatio() == ratio) return image;
        const double margin = Card::shadowBlur + 1;
        const QSizeF area(card.width() + 2 * margin, card.height() + 2 * margin + Card::shadowDrop);
        QImage image((area * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        QPainter p(&image);
        paintShadow(p, QRectF(QPointF(margin, margin), QSizeF(card)), Card::radius, Card::shadowBlur,
                    Card::shadowDrop, Card::shadowOpacity);
        p.end();
        // A pane has a few cards; sizes change only as a card's rows change.
        if (shadows_.size() > 16) shadows_.erase(shadows_.begin());
        shadows_.emplace_back(card, std::move(image));
        return shadows_.back().second;
    }

    std::vector<std::pair<QSize, QImage>> shadows_;
};

}  // namespace

Toggle::Toggle(bool on, QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setChecked(on);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

void Toggle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? themed(colours::ink, isEnabled() ? 1 : 0.4) : themed(colours::hairline));
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const double d = track.height() - 4;
    const double x = isChecked() ? track.right() - 2 - d : track.left() + 2;
    p.setBrush(isChecked() ? themed(colours::onInk) : themed(colours::paper));
    p.drawEllipse(QRectF(x, track.top() + 2, d, d));
}

Pane::Pane(const std::string& pill, const std::string& title, const std::string& sub, QWidget* parent)
    : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Transparent through the palette, not a style sheet: a style sheet here would
    // put every widget of the pane through the style-sheet style on each visit.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    auto* body = new PaneBody;
    column_ = new QVBoxLayout(body);
    column_->setContentsMargins(32, 44, 32, 32);
    column_->setSpacing(14);
    auto* header = new QVBoxLayout;
    header->setSpacing(10);
    header->setContentsMargins(0, 0, 0, 8);
    header->addWidget(new PillLabel(qs(pill)), 0, Qt::AlignLeft);
    auto* headline = new WordReveal(title, 30);
    headline->finishMotion();
    header->addWidget(headline);
    if (!sub.empty()) {
        auto* line = new WrapLabel(qs(sub));
        line->setFont(textFont(13.5));
        setThemedColour(line, QPalette::WindowText, colours::muted);
        header->addWidget(line);
    }
    column_->addLayout(header);
    column_->addStretch(1);
    setWidget(body);
    // The area gives it an opaque fill; the backdrop's glows show through instead.
    body->setAutoFillBackground(false);
}

void Pane::add(QWidget* widget) { column_->insertWidget(column_->count() - 1, widget); }

Card::Card(QWidget* parent) : QWidget(parent) {
    rows_ = new QVBoxLayout(this);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
}

void Card::add(QWidget* row) { rows_->addWidget(row); }

void Card::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(themed(colours::hairline), 1));
    p.setBrush(themed(colours::raised));
    p.drawRoundedRect(box, radius, radius);
}

Row::Row(const std::string& title, const std::string& detail, bool first, bool oneLine, const std::string& tail,
         QWidget* parent)
    : QWidget(parent), first_(first) {
    line_ = new QHBoxLayout(this);
    line_->setContentsMargins(20, 14, 20, 14);
    line_->setSpacing(16);
    auto* text = new QVBoxLayout;
    text_ = text;
    text->setSpacing(3);
    auto* titleLabel = new WrapLabel(qs(title));
    titleLabel->setFont(textFont(14, QFont::Medium));
    titleLabel->setWordWrap(!oneLine);
    setThemedColour(titleLabel, QPalette::WindowText, colours::bodyText);
    text->addWidget(titleLabel);
    if (!detail.empty()) {
        auto* detailLine = new QHBoxLayout;
        detailLine->setSpacing(0);
        detail_ = new WrapLabel(qs(detail));
        detail_->setFont(textFont(12));
        setThemedColour(detail_, QPalette::WindowText, colours::muted);
        if (oneLine) {
            detail_->setWordWrap(false);
            // A long address is cut in the middle; the tail always shows whole.
            const QFontMetrics metrics(detail_->font());
            detail_->setText(metrics.elidedText(qs(detail), Qt::ElideMiddle, 260));
            detail_->setToolTip(qs(detail));
            detailLine->addWidget(detail_);
            if (!tail.empty()) {
                auto* tailLabel = new QLabel(qs(tail));
                tailLabel->setFont(textFont(12));
                setThemedColour(tailLabel, QPalette::WindowText, colours::muted);
                detailLine->addWidget(tailLabel);
            }
            detailLine->addStretch(1);
        } else {
            detailLine->addWidget(detail_);
        }
        text->addLayout(detailLine);
    }
    line_->addLayout(text, 1);
    trailing_ = new QHBoxLayout;
    trailing_->setSpacing(8);
    line_->addLayout(trailing_);
}

void Row::setLogo(const std::string& symbol, std::optional<uint32_t> tint) {
    if (!logo_) {
        logo_ = new QLabel;
        logo_->setFixedSize(18, 18);
        line_->insertWidget(0, logo_);
    }
    logo_->setFont(symbolFont(18));
    logo_->setText(symbolText(symbol));
    QPalette palette = logo_->palette();
    palette.setColor(QPalette::WindowText, tint ? QColor::fromRgb(*tint) : themed(colours::muted));
    logo_->setPalette(palette);
}

void Row::addTrailing(QWidget* control) { trailing_->addWidget(control); }

void Row::addBelow(QWidget* control) {
    if (!below_) {
        below_ = new QHBoxLayout;
        below_->setContentsMargins(0, 8 - text_->spacing(), 0, 0);
        below_->setSpacing(8);
        below_->addStretch(1);
        text_->addLayout(below_);
    }
    below_->insertWidget(below_->count() - 1, control);
}

void Row::paintEvent(QPaintEvent*) {
    if (first_) return;
    QPainter p(this);
    p.fillRect(QRectF(20, 0, width() - 40, 1), themed(colours::hairline));
}

SwitchRow::SwitchRow(const std::string& title, const std::string& detail, bool on, std::function<void(bool)> changed,
                     QWidget* parent)
    : Row(title, detail, false, false, {}, parent), toggle_(new Toggle(on)) {
    toggle_->setAccessibleName(qs(title));
    QObject::connect(toggle_, &QAbstractButton::toggled, toggle_, [changed = std::move(changed)](bool v) {
        if (changed) changed(v);
    });
    addTrailing(toggle_);
}

QWidget* sectionLabel(const std::string& text) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 14, 0, 0);
    layout->addWidget(new PillLabel(qs(text)), 0, Qt::AlignLeft);
    return box;
}

QAbstractButton* plainButton(const std::string& title, std::function<void()> action, bool enabled) {
    auto* button = new PillButton(qs(title));
    button->setEnabled(enabled);
    QObject::connect(button, &QAbstractButton::clicked, button, [action = std::move(action)] {
        if (action) action();
    });
    return button;
}

}  // namespace tarvel::app::views
