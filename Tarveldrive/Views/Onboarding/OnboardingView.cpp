/*
 * Shows the onboarding flow's current step as a page: a top bar, a card with illustration and
 * texts, and a bottom bar with the dots. The flow holds the step; buttons and arrow keys change it
 * there, and build() then remakes the bars and the card from it, calling enter() when the step
 * differs from the one built before. The clouds and petals are kept across builds and placed on
 * resize. The paper, the blossom and the card's panel are painted by the view itself, beneath its
 * child widgets.
 */
#include "Tarveldrive/Views/Onboarding/OnboardingView.h"

#include "Tarveldrive/Views/Controls/PillButton.h"
#include "Tarveldrive/Views/Onboarding/AddFromMock.h"
#include "Tarveldrive/Views/Onboarding/ConnectArt.h"
#include "Tarveldrive/Views/Onboarding/DropMock.h"
#include "Tarveldrive/Views/Onboarding/FeatureGrid.h"
#include "Tarveldrive/Views/Onboarding/FinderMock.h"
#include "Tarveldrive/Views/Controls/TextLabel.h"
#include "Tarveldrive/Views/Controls/PrimaryButton.h"
#include "Tarveldrive/Views/Controls/WordReveal.h"
#include "Tarveldrive/Views/Decor/BlossomScene.h"
#include "Tarveldrive/Views/Decor/DriftingCloud.h"
#include "Tarveldrive/Views/Decor/Petals.h"
#include "Tarveldrive/Views/Theme/Fonts.h"
#include "Tarveldrive/Views/Theme/PanelBackground.h"
#include "Tarveldrive/Views/Theme/Theme.h"

#include <QHBoxLayout>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tarvel::app::views {

namespace {

QLabel* centred(const QString& text, const QFont& font, const QColor& colour) {
    return textLabel(text, font, colour, Qt::AlignHCenter);
}

// The five page dots: the current one long, those before it darker.
class PageDots : public QWidget {
public:
    explicit PageDots(std::vector<OnboardingFlow::Dot> dots) : dots_(std::move(dots)) { setFixedSize(120, 26); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        double width = 0;
        // The row's width is the dots' widths plus 6 between neighbours, and the row is centred in
        // the widget. Five dots 7 wide, for example, would take 59 of the 120 points and start at
        // 30.5.
        for (const auto& d : dots_) width += d.width;
        width += 6.0 * (dots_.size() - 1);
        double x = (this->width() - width) / 2;
        for (const auto& d : dots_) {
            using Tone = OnboardingFlow::Dot::Tone;
            const QColor c = d.tone == Tone::current  ? themed(colours::ink)
                             : d.tone == Tone::before ? themed(colours::ink, 0.4)
                                                      : themed(colours::muted, 0.35);
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            // 9.5 centres the 7 point height in the widget's 26.
            p.drawPath(capsulePath(QRectF(x, 9.5, d.width, 7)));
            x += d.width + 6;
        }
    }

private:
    std::vector<OnboardingFlow::Dot> dots_;
};

QToolButton* roundButton(const char* symbol, const QString& tip) {
    auto* b = new QToolButton;
    b->setText(symbolText(symbol));
    b->setFont(symbolFont(12, QFont::Bold));
    b->setToolTip(tip);
    b->setAutoRaise(true);
    b->setFixedSize(34, 34);
    return b;
}

}  // namespace

OnboardingView::OnboardingView(OnboardingFlow& flow, QWidget* parent) : QWidget(parent), flow_(flow) {
    // The view takes the keyboard focus itself, so that the arrow keys and Escape can reach
    // keyPressEvent().
    setFocusPolicy(Qt::StrongFocus);
    // The decor first: what the pages build later stands in front of it.
    petals_ = new Petals(14, this);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(40, 26, 40, 34);
    // Built from the theme's colours: a switch of appearance (here or in the settings
    // window) builds it again, which also turns the theme button's sun and moon.
    QObject::connect(&Theme::shared(), &Theme::changed, this, [this] { build(); });
    build();
}

// Remakes the page from the flow's present state. If the step is the one already shown, there is
// no entrance.
void OnboardingView::refresh() {
    build();
}

// The flag is set before build(), which reads it to choose between moving pictures and finished
// ones and to decide whether an entrance runs.
void OnboardingView::setReveal(bool reveal) {
    reveal_ = reveal;
    // Stills: the petals stand where they are at a fixed moment.
    if (!reveal) static_cast<Petals*>(petals_)->freezeAt(30);
    build();
}

void OnboardingView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeDecor();
}

void OnboardingView::placeDecor() {
    const double W = width();
    const double H = height();
    // 42 % of the window, at most 640: a window 1000 wide gives 420, one 1600 wide gives 640 and
    // not 672. Above about 1524 the width stays the same, so resizing there keeps the clouds.
    const double w = std::min(0.42 * W, 640.0);
    // A cloud is drawn for its width: a new width makes new clouds.
    if (!cloudA_ || std::abs(cloudA_->property("cloudWidth").toDouble() - w) > 0.5) {
        // Both clouds are made and deleted together, so the test on the first speaks for both. On
        // the first pass there is nothing to delete.
        delete cloudA_;
        delete cloudB_;
        cloudA_ = new DriftingCloud("CloudA", w, false, this);
        cloudB_ = new DriftingCloud("CloudB", 0.95 * w, true, this);
        // Remembers the width the pair was made for; the next resize compares against it.
        cloudA_->setProperty("cloudWidth", w);
        for (QWidget* c : {cloudA_, cloudB_}) {
            // A new child goes to the front of its siblings, so without this the clouds would
            // cover the card and the petals. A child added to a window already showing also stays
            // hidden until it is shown.
            c->stackUnder(petals_);
            c->show();
        }
    }
    // The first cloud starts 5 % of the width outside the left edge, the second ends about 6 %
    // outside the right one. In a window 1000 wide they start at -50 and 661.
    cloudA_->setGeometry(QRect(QPoint(int(-0.05 * W), int(-0.02 * H)), cloudA_->sizeHint()));
    cloudB_->setGeometry(QRect(QPoint(int(W - 0.95 * w + 0.06 * W), int(0.02 * H)), cloudB_->sizeHint()));
    petals_->setGeometry(rect());
    // Drops the cached blossom, so the next paint renders it for the new size.
    blossom_ = {};
}

// Fades the new card in and, unless motion is reduced, lets it rise into place. The card starts
// invisible here, but both animations start on a later turn of the event loop. They are children
// of the card, so a page replaced halfway takes them with it.
void OnboardingView::enter() {
    if (!card_) return;
    const bool reduce = Theme::shared().reduceMotion();
    auto* fade = new QGraphicsOpacityEffect(card_);
    fade->setOpacity(0);
    card_->setGraphicsEffect(fade);
    const int ms = reduce ? 120 : 320;
    auto* opacity = new QPropertyAnimation(fade, "opacity", card_);
    opacity->setDuration(ms);
    opacity->setStartValue(0.0);
    opacity->setEndValue(1.0);
    opacity->setEasingCurve(QEasingCurve::OutCubic);
    entrance_ = opacity;
    // Once in, the card draws without the effect: its pictures repaint at full speed.
    QObject::connect(opacity, &QPropertyAnimation::finished, this, [this, card = card_] {
        entrance_ = nullptr;
        card->setGraphicsEffect(nullptr);
    });
    // The new card's widgets show on the next turn of the event loop; only then does
    // the layout say where the card stands, and so where the rise ends.
    QTimer::singleShot(0, opacity, [this, opacity, reduce, ms, card = card_] {
        // The timer is tied to the fade animation: if the card and its animation are deleted
        // first, this does not run. Activating the layout settles the card's position before it is
        // read below.
        layout_->activate();
        if (!reduce) {
            const QPoint at = card->pos();
            auto* rise = new QPropertyAnimation(card, "pos", card);
            rise->setDuration(ms);
            rise->setStartValue(at + QPoint(0, kRise));
            rise->setEndValue(at);
            rise->setEasingCurve(QEasingCurve::OutCubic);
            // The card's panel and shadow are painted by this view from the card's geometry, so
            // the view has to repaint at each step of the rise or they would lag behind the
            // contents.
            QObject::connect(rise, &QPropertyAnimation::valueChanged, this, [this] { update(); });
            rise->start(QAbstractAnimation::DeleteWhenStopped);
        }
        // Started here and not earlier, so that the fade and the rise begin together and last
        // equally long.
        opacity->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

// An illustration gets its phase when it is made, so a new phase needs a rebuild.
void OnboardingView::setScenePhase(std::optional<double> phase) {
    scenePhase_ = phase;
    build();
}

// Makes the picture for the current step, without a parent; build() puts it into the card's
// column. For a still, the pictures with a one-time entrance are put at its end. The looping ones
// take the scene phase instead, and with none set the drop scene follows its clock.
QWidget* OnboardingView::makeIllustration() const {
    const bool still = !reveal_;
    switch (flow_.step()) {
        case OnboardingFlow::Step::drive: {
            auto* w = new FinderMock;
            if (still) w->setInfoShown(true);
            return w;
        }
        case OnboardingFlow::Step::drop: {
            auto* w = new DropMock;
            w->setPhase(scenePhase_);
            return w;
        }
        case OnboardingFlow::Step::open: {
            auto* w = new FeatureGrid(OnboardingFlow::features());
            if (still) w->finish();
            return w;
        }
        case OnboardingFlow::Step::addFrom: {
            auto* w = new AddFromMock;
            if (still) w->finish();
            return w;
        }
        case OnboardingFlow::Step::signIn: {
            auto* w = new ConnectArt;
            w->setPhase(scenePhase_);
            return w;
        }
    }
    // Reached for a step outside the cases above; build() then leaves the picture and its spacing
    // out.
    return nullptr;
}

// Remakes the bars and the card. It may be called from a click on a button it is about to replace,
// as the music, back and next buttons do, so the old widgets are hidden now and deleted once the
// event loop runs again. Stretches have no widget, and their layout items are simply deleted.
void OnboardingView::build() {
    while (QLayoutItem* item = layout_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // Top bar.
    auto* top = new QWidget;
    auto* topRow = new QHBoxLayout(top);
    topRow->setContentsMargins(0, 0, 0, 0);
    topRow->setSpacing(10);
    topRow->addWidget(centred(QStringLiteral("tarvel drive"), textFont(18, QFont::Medium, false, -0.7),
                            themed(colours::bodyText)));
    topRow->addStretch(1);
    topRow->addWidget(centred(QString::fromStdString(flow_.counter()), textFont(12, QFont::Medium),
                            themed(colours::muted)));
    // The button shows what a click leads to: at night a sun and "light mode". Its handler does
    // not build the page, since the theme's changed signal does.
    const bool dark = Theme::shared().appearance() == Appearance::night;
    auto* theme = roundButton(dark ? "sun.max.fill" : "moon.fill", dark ? QStringLiteral("light mode")
                                                                        : QStringLiteral("dark mode"));
    // The appearance as it is at the click, not as it was when the button was made.
    QObject::connect(theme, &QToolButton::clicked, this,
                     [this] { flow_.toggleTheme(Theme::shared().appearance() == Appearance::night); });
    auto* music = roundButton(flow_.muted() ? "speaker.slash.fill" : "speaker.wave.2.fill",
                              QString::fromStdString(flow_.musicTooltip()));
    QObject::connect(music, &QToolButton::clicked, this, [this] {
        flow_.toggleMusic();
        // The icon and the tooltip are chosen when the button is made, so the page is built again
        // to show the new state.
        build();
    });
    auto* close = roundButton("xmark", QStringLiteral("close (esc)"));
    QObject::connect(close, &QToolButton::clicked, this, [this] { flow_.close(); });
    topRow->addWidget(theme);
    topRow->addWidget(music);
    topRow->addWidget(close);
    layout_->addWidget(top);
    // This stretch and the one after the card share the spare height, which keeps the card midway
    // between the two bars.
    layout_->addStretch(1);

    // The page card.
    auto* card = new QWidget;
    card_ = card;
    // The margins leave 684 points across, enough for the 600 wide headline.
    card->setFixedSize(780, 580);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(48, 36, 48, 36);
    column->setSpacing(12);
    column->addStretch(1);
    illustration_ = makeIllustration();
    if (illustration_) {
        column->addWidget(illustration_, 0, Qt::AlignHCenter);
        column->addSpacing(flow_.step() == OnboardingFlow::Step::signIn ? 14 : 18);
    }
    const auto text = OnboardingFlow::pageText(flow_.step());
    auto* headline = new WordReveal(text.headline, 34);
    headline->setFixedWidth(600);
    // Under reduce motion, or for a still, the headline is complete from the start.
    if (Theme::shared().reduceMotion() || !reveal_) headline->finishMotion();
    column->addWidget(headline, 0, Qt::AlignHCenter);
    auto* body = centred(QString::fromStdString(text.body), textFont(14.5), themed(colours::muted));
    body->setFixedWidth(520);
    // The card's column is tall enough: the body keeps every line it wraps onto.
    body->setMinimumHeight(body->heightForWidth(520));
    column->addWidget(body, 0, Qt::AlignHCenter);
    if (flow_.step() == OnboardingFlow::Step::signIn) {
        // With an account connected the page names it and offers "done"; otherwise it offers the
        // way to the settings with a hint. The privacy line below follows in both cases.
        if (const auto connected = flow_.connectedLabel()) {
            column->addWidget(centred(QString::fromStdString(*connected), textFont(13, QFont::Medium),
                                    themed(colours::bodyText)));
            column->addWidget(new PrimaryButton(QStringLiteral("done"), false, false, true, [this] { flow_.done(); }),
                              0, Qt::AlignHCenter);
        } else {
            column->addWidget(new PrimaryButton(QStringLiteral("set up in settings"), false, false, true,
                                                [this] { flow_.setUpInSettings(); }),
                              0, Qt::AlignHCenter);
            column->addWidget(centred(QString::fromUtf8(OnboardingFlow::setUpHint), textFont(12.5),
                                    themed(colours::muted)));
        }
        column->addWidget(centred(QString::fromUtf8(OnboardingFlow::privacyLine), textFont(11.5), themed(colours::muted)));
    }
    column->addStretch(1);
    layout_->addWidget(card, 0, Qt::AlignHCenter);
    layout_->addStretch(1);

    // Bottom bar.
    auto* bottom = new QWidget;
    bottom->setFixedSize(780, 40);
    auto* bottomRow = new QHBoxLayout(bottom);
    bottomRow->setContentsMargins(0, 0, 0, 0);
    if (flow_.hasBack()) {
        auto* back = new PillButton(QStringLiteral("back"));
        QObject::connect(back, &QAbstractButton::clicked, this, [this] {
            flow_.move(-1);
            build();
        });
        bottomRow->addWidget(back);
    }
    // The stretches on both sides centre the dots in the room the buttons leave, also when one of
    // the buttons is absent.
    bottomRow->addStretch(1);
    bottomRow->addWidget(new PageDots(flow_.dots()));
    bottomRow->addStretch(1);
    if (flow_.hasNext()) {
        bottomRow->addWidget(new PrimaryButton(QStringLiteral("next"), false, false, true, [this] {
            flow_.move(1);
            build();
        }));
    }
    layout_->addWidget(bottom, 0, Qt::AlignHCenter);
    // A new page (not the first, nor a still) comes in with its entrance.
    const bool newPage = builtStep_ && *builtStep_ != flow_.step();
    builtStep_ = flow_.step();
    // An entrance still under way belongs to the card just replaced.
    entrance_ = nullptr;
    if (newPage && reveal_) enter();
    update();
}

// The flow decides whether an arrow key does anything and says so in its result. A key not used
// goes to the base class, which lets it pass on to the parent.
void OnboardingView::keyPressEvent(QKeyEvent* event) {
    bool handled = false;
    if (event->key() == Qt::Key_Right) handled = flow_.rightArrow();
    else if (event->key() == Qt::Key_Left) handled = flow_.leftArrow();
    else if (event->key() == Qt::Key_Escape) {
        flow_.close();
        handled = true;
    }
    if (!handled) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    // After Escape the flow has been closed, so no page is built for it.
    if (event->key() != Qt::Key_Escape) build();
}

// Paints from back to front: paper, blossom, the card's shadow, then its panel. The child widgets
// are drawn afterwards, so the clouds and petals pass in front of the panel but behind the card's
// contents.
void OnboardingView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), themed(colours::paper));
    // The blossom along the lower 64 % of the window, fading in from its top to 35 %
    // of its height; dimmer at night.
    const bool night = Theme::shared().appearance() == Appearance::night;
    const QSize blossomSize(width(), int(0.64 * height()));
    // The blossom is rendered once and kept until its size, the screen's pixel ratio or the
    // appearance changes. The comparison is in device pixels, so moving to a screen with another
    // ratio renders it again.
    if (blossom_.size() != blossomSize * devicePixelRatioF() || blossomNight_ != night) {
        blossomNight_ = night;
        blossom_ = QPixmap(blossomSize * devicePixelRatioF());
        blossom_.setDevicePixelRatio(devicePixelRatioF());
        blossom_.fill(Qt::transparent);
        BlossomScene scene;
        scene.resize(blossomSize);
        // Drawing the children without the window background leaves the rest of the pixmap
        // transparent, so the paper shows through between them.
        scene.render(&blossom_, QPoint(), QRegion(), QWidget::DrawChildren);
        QPainter mask(&blossom_);
        // This mode keeps the picture's colours and multiplies its opacity by the gradient's, so
        // the gradient's black is not seen. In a window 900 high the blossom is 576 high, and its
        // fade ends about 202 below its top.
        mask.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        QLinearGradient fade(0, 0, 0, blossomSize.height());
        fade.setColorAt(0, QColor(0, 0, 0, 0));
        fade.setColorAt(0.35, QColor(0, 0, 0, 255));
        fade.setColorAt(1, QColor(0, 0, 0, 255));
        mask.fillRect(QRect(QPoint(), blossomSize), fade);
    }
    p.setOpacity(night ? 0.55 : 1.0);
    p.drawPixmap(QPoint(0, height() - blossomSize.height()), blossom_);
    p.setOpacity(1.0);
    if (card_) {
        // Read at each paint, so the panel follows the card while it rises.
        const QRectF r = QRectF(card_->geometry());
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(10, 20, 60, Theme::shared().appearance() == Appearance::night ? 77 : 26));
        // The shadow is moved 18 down and drawn in by 6 on each side, so it shows as a strip 12
        // points deep below the card while the panel covers the rest. Its opacity is about 30 % at
        // night and 10 % by day.
        p.drawPath(roundedPath(r.translated(0, 18).adjusted(6, 6, -6, -6), 28));
        paintPanelBackground(p, r, 28, 0.9);
    }
}

}  // namespace tarvel::app::views
