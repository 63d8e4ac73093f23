/*
 * Builds a palette row once, from left to right, out of a row description, and afterwards only
 * paints the selection behind it. Nothing is updated in place: another selection or other contents
 * need a new widget. The callbacks given to the constructor are the way out, one run by a left
 * press on the row and one by the cross.
 */
#include "Tarveldrive/Views/Palette/PaletteRowView.h"

#include "Tarveldrive/Model/Texts/PlatformTexts.h"
#include "Tarveldrive/Model/Theme/ThemeColour.h"
#include "Tarveldrive/Views/Controls/IconTile.h"
#include "Tarveldrive/Views/Controls/KeyChip.h"
#include "Tarveldrive/Views/Controls/ProgressRing.h"
#include "Tarveldrive/Views/Palette/ThemedLabel.h"
#include "Tarveldrive/Views/Theme/Fonts.h"
#include "Tarveldrive/Views/Theme/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace tarvel::app::views {

PaletteRowView::PaletteRowView(const PaletteRow& row, bool selected, std::function<void()> clicked,
                               std::function<void()> cancelled, QWidget* parent)
    : QWidget(parent), selected_(selected), clicked_(std::move(clicked)) {
    setFixedHeight(40);
    setObjectName(QString::fromStdString(row.id));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 0, 8, 0);
    layout->setSpacing(10);
    layout->addWidget(new IconTile(row.icon, 24, row.strong, this));
    auto* title = themedLabel(QString::fromStdString(row.title), textFont(13.5, row.strong ? QFont::DemiBold : QFont::Normal),
                        row.strong ? colours::clay : colours::bodyText, this);
    title->setObjectName("title");
    layout->addWidget(title);
    if (row.subtitle) {
        auto* sub = themedLabel(QString::fromStdString(*row.subtitle), textFont(12.5), colours::muted, this);
        sub->setObjectName("subtitle");
        sub->setMinimumWidth(0);
        // Ignored width with stretch 1 gives the subtitle whatever space is left: a long one gets
        // less room instead of widening the row and pushing the accessory out.
        sub->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        layout->addWidget(sub, 1);
    } else {
        layout->addStretch(1);
    }
    layout->addSpacing(8);
    // At most one of these is built; any other accessory leaves the right side empty.
    if (auto* text = std::get_if<AccessoryText>(&row.accessory)) {
        layout->addWidget(themedLabel(QString::fromStdString(text->text), textFont(12), colours::muted, this));
    } else if (auto* ring = std::get_if<AccessoryRing>(&row.accessory)) {
        auto* r = new ProgressRing(ring->fraction, 16, this);
        r->finishMotion();
        layout->addWidget(r);
    } else if (auto* keys = std::get_if<AccessoryKeys>(&row.accessory)) {
        layout->addWidget(new KeyChip(QString::fromStdString(keys->keys), this));
    }
    if (row.cancel) {
        cancel_ = new QToolButton(this);
        cancel_->setAutoRaise(true);
        cancel_->setFont(symbolFont(15));
        cancel_->setText(symbolText("xmark.circle.fill"));
        cancel_->setToolTip(QString("cancel upload (%1)").arg(QString::fromUtf8(texts::cancelUploadShortcut.data(),
                                                                                 int(texts::cancelUploadShortcut.size()))));
        cancel_->setAccessibleName("cancel upload");
        // A click on the cross must not take the keyboard from the field that has it.
        cancel_->setFocusPolicy(Qt::NoFocus);
        QObject::connect(cancel_, &QToolButton::clicked, this, [cancelled = std::move(cancelled)] { cancelled(); });
        layout->addWidget(cancel_);
    }
}

void PaletteRowView::paintEvent(QPaintEvent*) {
    if (!selected_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), 12, 12);
    p.fillPath(card, themed(colours::wash));
    QPainterPath mark;
    // Centred by height: in a 40-point row the mark runs from y = 10 to y = 30, 3 points in from
    // the left edge.
    mark.addRoundedRect(QRectF(3, height() / 2.0 - 10, 3, 20), 1.5, 1.5);
    p.fillPath(mark, themed(colours::ink));
}

void PaletteRowView::mousePressEvent(QMouseEvent* event) {
    // The cross accepts its own press, so it doesn't arrive here; a press on a plain label does,
    // as QLabel passes it on to its parent.
    if (event->button() == Qt::LeftButton && clicked_) clicked_();
}

}  // namespace tarvel::app::views
