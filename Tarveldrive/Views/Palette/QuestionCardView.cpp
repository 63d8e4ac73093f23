#include "Tarveldrive/Views/Palette/QuestionCardView.h"

#include "Tarveldrive/Model/Theme/ThemeColour.h"
#include "Tarveldrive/Views/Controls/IconTile.h"
#include "Tarveldrive/Views/Controls/PrimaryButton.h"
#include "Tarveldrive/Views/Controls/ProgressRing.h"
#include "Tarveldrive/Views/Theme/Fonts.h"
#include "Tarveldrive/Views/Theme/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarvel::app::views {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

QString rgb(const ThemeColour& c) { return themed(c).name(); }

}  // namespace

QuestionCardView::QuestionCardView(const palette::QuestionCard& card, std::function<void()> secondary,
                                   std::function<void()> primary, QWidget* parent)
    : QWidget(parent) {
    setFixedWidth(420);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(0);

    auto* headline = new QLabel(this);
    headline->setObjectName("headline");
    headline->setTextFormat(Qt::RichText);
    headline->setFont(textFont(22, QFont::Normal, false, -0.77));
    headline->setText(QString("<span style='color:%1'>%2</span><i style='color:%3'>%4</i>"
                              "<span style='color:%1'>\u200A?</span>")
                          .arg(rgb(colours::bodyText), q(card.lead).toHtmlEscaped(), rgb(colours::ink),
                               q(card.emphasis).toHtmlEscaped()));
    column->addWidget(headline);
    column->addSpacing(14);

    auto* box = new QWidget(this);
    box->setObjectName("fileBox");
    box->setAutoFillBackground(true);
    setThemedColour(box, QPalette::Window, colours::canvas);
    auto* boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(12, 10, 12, 10);
    boxRow->setSpacing(12);
    boxRow->addWidget(new IconTile(card.icon, 34, false, box));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = new QLabel(q(card.name), box);
    name->setFont(textFont(13.5, QFont::Medium));
    auto* detail = new QLabel(q(card.detail), box);
    detail->setObjectName("detail");
    detail->setFont(textFont(11.5));
    texts->addWidget(name);
    texts->addWidget(detail);
    boxRow->addLayout(texts, 1);
    if (card.progress) {
        auto* ring = new ProgressRing(*card.progress, 20, box);
        ring->finishMotion();
        boxRow->addWidget(ring);
    }
    column->addWidget(box);
    column->addSpacing(12);

    auto* note = new QLabel(q(card.note), this);
    note->setObjectName("note");
    note->setWordWrap(true);
    note->setFont(textFont(12.5));
    column->addWidget(note);
    column->addSpacing(20);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    auto* keep = new QPushButton(q(card.secondaryTitle + "  " + card.secondaryKeys), this);
    keep->setObjectName("secondary");
    keep->setFlat(true);
    keep->setFont(textFont(13, QFont::DemiBold));
    keep->setFixedHeight(36);
    QObject::connect(keep, &QPushButton::clicked, this, [secondary = std::move(secondary)] { secondary(); });
    // Return and Esc answer through the palette's keys; a button that took the
    // keyboard on its click would take it away with the card.
    keep->setFocusPolicy(Qt::NoFocus);
    secondary_ = keep;
    buttons->addWidget(keep);
    auto* main = new PrimaryButton(q(card.primaryTitle), false, false, true, std::move(primary), this);
    main->setObjectName("primary");
    main->setFocusPolicy(Qt::NoFocus);
    primary_ = main;
    buttons->addWidget(main);
    column->addLayout(buttons);
}

void QuestionCardView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 22, 22);
    p.fillPath(shape, themed(colours::panelSolid));
    p.setPen(QPen(themed(colours::bodyText, 0.10), 1));
    p.drawPath(shape);
}

}  // namespace tarvel::app::views
