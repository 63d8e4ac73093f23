#include "Tarveldrive/Views/Settings/CatDemoSheet.h"

#include "Tarveldrive/Views/Controls/PrimaryButton.h"
#include "Tarveldrive/Views/Decor/Petals.h"
#include "Tarveldrive/Views/Settings/SettingsLayout.h"
#include "Tarveldrive/Views/Theme/CachedLayer.h"
#include "Tarveldrive/Views/Theme/Fonts.h"
#include "Tarveldrive/Views/Theme/PanelBackground.h"
#include "Tarveldrive/Views/Theme/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <optional>

namespace tarvel::app::views {

namespace {

void paintBubble(QPainter& p, const QRectF& card) {
    const SpeechBubbleLook& look = speechBubble;
    paintShadow(p, card, look.corner, look.shadowBlur, look.shadowDrop, look.shadowOpacity);
    p.setPen(Qt::NoPen);
    p.setBrush(themed(colours::raised));
    const ScreenRect box{card.x(), card.y(), card.width(), card.height()};
    QPolygonF tail;
    for (const ScreenPoint& corner : bubbleTail(bubbleTailBox(box))) tail << QPointF(corner.x, corner.y);
    p.drawPolygon(tail);
    p.drawPath(roundedPath(card, look.corner));
    strokeInside(p, card, look.corner, themed(colours::hairline), look.border);
}

// What lies behind the bubble's two lines: its shadow, its tail and its card, which
// reach outside the lines' own widget. Painted once per place and appearance: the
// petals redraw the whole sheet at every frame.
class BubbleLayer : public QWidget {
public:
    BubbleLayer(QWidget* bubble, QWidget* parent) : QWidget(parent), bubble_(bubble) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QWidget* sheet = parentWidget();
        if (!sheet->isAncestorOf(bubble_)) return;
        const QRectF card(QPointF(bubble_->mapTo(sheet, QPoint()) - pos()), QSizeF(bubble_->size()));
        if (!layer_ || card != card_) {
            const SpeechBubbleLook& look = speechBubble;
            const double reach = look.shadowBlur + 1;
            const QRectF area = card.adjusted(-std::max(reach, look.tailShift + 1), -reach, reach, reach + look.shadowDrop);
            layer_.emplace(area, [card](QPainter& p) { paintBubble(p, card); });
            card_ = card;
        }
        QPainter p(this);
        layer_->draw(p, devicePixelRatioF());
    }

private:
    QWidget* bubble_;
    std::optional<CachedLayer> layer_;
    QRectF card_;
};

// The cat, drawn: a round head with two ears and eyes.
class CatPicture : public QWidget {
public:
    CatPicture() {
        setObjectName("demo-cat");
        setFixedSize(120, 134);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(themed(colours::ink));
        QPainterPath ears;
        ears.moveTo(22, 50);
        ears.lineTo(30, 12);
        ears.lineTo(52, 38);
        ears.moveTo(98, 50);
        ears.lineTo(90, 12);
        ears.lineTo(68, 38);
        p.drawPath(ears);
        p.drawEllipse(QRectF(14, 30, 92, 84));
        p.setBrush(themed(colours::petal));
        p.drawEllipse(QRectF(38, 62, 12, 14));
        p.drawEllipse(QRectF(70, 62, 12, 14));
    }
};

}  // namespace

CatDemoSheet::CatDemoSheet(SettingsServices& services, SettingsProgram& program, QWidget* window)
    : QDialog(window), demo_(services, program, [this] { done(0); }) {
    setWindowModality(Qt::WindowModal);
    setObjectName("cat-demo");
    setFixedWidth(540);
    // The decor first, then the bubble's card over the petals: the card's rows and lines
    // stand in front of them all (the rows' widgets join the sheet with `column`).
    backdrop_ = new SettingsBackdrop(this);
    petals_ = new Petals(10, this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(18);
    auto* top = new QHBoxLayout;
    top->setSpacing(20);
    top->addWidget(new CatPicture);
    auto* bubble = new QWidget;
    bubble->setObjectName("demo-bubble");
    bubbleLayer_ = new BubbleLayer(bubble, this);
    auto* lines = new QVBoxLayout(bubble);
    lines->setContentsMargins(speechBubble.padding, speechBubble.padding, speechBubble.padding, speechBubble.padding);
    lines->setSpacing(speechBubble.lineSpacing);
    auto* headline = new QLabel(CatDemo::headline);
    headline->setFont(textFont(26, QFont::Normal, false, -0.91));
    setThemedColour(headline, QPalette::WindowText, colours::bodyText);
    lines->addWidget(headline);
    auto* body = new QLabel(CatDemo::body);
    body->setWordWrap(true);
    body->setFont(textFont(13.5));
    setThemedColour(body, QPalette::WindowText, colours::bodyText);
    lines->addWidget(body);
    top->addWidget(bubble, 1, Qt::AlignVCenter);
    column->addLayout(top);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    auto* skip = plainButton("skip", [this] { demo_.skip(); });
    skip->setObjectName("demo-skip");
    buttons->addWidget(skip);
    auto* go = new PrimaryButton("show me around", false, false, true, [this] { demo_.showMeAround(); });
    go->setObjectName("demo-go");
    buttons->addWidget(go);
    column->addLayout(buttons);
}

void CatDemoSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (arrived_) return;
    arrived_ = true;
    demo_.arrived();
}

void CatDemoSheet::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    backdrop_->setGeometry(rect());
    petals_->setGeometry(rect());
    bubbleLayer_->setGeometry(rect());
}

}  // namespace tarvel::app::views
