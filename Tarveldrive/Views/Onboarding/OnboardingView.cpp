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
#include "Tarveldrive/Views/Theme/Fonts.h"
#include "Tarveldrive/Views/Theme/PanelBackground.h"
#include "Tarveldrive/Views/Theme/Theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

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
    setFocusPolicy(Qt::StrongFocus);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(40, 26, 40, 34);
    // Built from the theme's colours: a switch of appearance (here or in the settings
    // window) builds it again, which also turns the theme button's sun and moon.
    QObject::connect(&Theme::shared(), &Theme::changed, this, [this] { build(); });
    build();
}

void OnboardingView::refresh() {
    build();
}

void OnboardingView::setReveal(bool reveal) {
    reveal_ = reveal;
    build();
}

void OnboardingView::setScenePhase(std::optional<double> phase) {
    scenePhase_ = phase;
    build();
}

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
    return nullptr;
}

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
        build();
    });
    auto* close = roundButton("xmark", QStringLiteral("close (esc)"));
    QObject::connect(close, &QToolButton::clicked, this, [this] { flow_.close(); });
    topRow->addWidget(theme);
    topRow->addWidget(music);
    topRow->addWidget(close);
    layout_->addWidget(top);
    layout_->addStretch(1);

    // The page card.
    auto* card = new QWidget;
    card_ = card;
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
    if (Theme::shared().reduceMotion() || !reveal_) headline->finishMotion();
    column->addWidget(headline, 0, Qt::AlignHCenter);
    auto* body = centred(QString::fromStdString(text.body), textFont(14.5), themed(colours::muted));
    body->setFixedWidth(520);
    column->addWidget(body, 0, Qt::AlignHCenter);
    if (flow_.step() == OnboardingFlow::Step::signIn) {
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
    update();
}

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
    if (event->key() != Qt::Key_Escape) build();
}

void OnboardingView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), themed(colours::paper));
    if (card_) {
        const QRectF r = QRectF(card_->geometry());
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(10, 20, 60, Theme::shared().appearance() == Appearance::night ? 77 : 26));
        p.drawPath(roundedPath(r.translated(0, 18).adjusted(6, 6, -6, -6), 28));
        paintPanelBackground(p, r, 28, 0.9);
    }
}

}  // namespace tarvel::app::views
