/*
 * Paints the feature cards straight onto one widget, with no child widgets. The show and hide
 * events drive the scene clock, and entrance() turns that clock and a card's index into a progress
 * value that paintEvent() uses for both the card's opacity and its height on the page. finish()
 * sends the clock to its end, so a still needs no waiting.
 */
#include "Tarveldrive/Views/Onboarding/FeatureGrid.h"

#include "Tarveldrive/Model/Onboarding/IllustrationPhases.h"
#include "Tarveldrive/Views/Controls/IconTile.h"
#include "Tarveldrive/Views/Onboarding/MockPainting.h"
#include "Tarveldrive/Views/Theme/Fonts.h"
#include "Tarveldrive/Views/Theme/Theme.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace tarvel::app::views {

namespace {

constexpr double kWidth = 600;
constexpr double kGap = 14;
constexpr double kCardHeight = 92;
constexpr double kRise = 14;
constexpr double kSpring = 0.5;

}  // namespace

// The clock's predicate is true while the last card is not yet in place. With no items it answers
// false before the index could become -1.
FeatureGrid::FeatureGrid(std::vector<OnboardingFlow::Feature> items, QWidget* parent)
    : QWidget(parent),
      items_(std::move(items)),
      clock_(*this, [this] { return !items_.empty() && entrance(int(items_.size()) - 1) < 1; }) {
    setFixedSize(int(kWidth), 250);
}

void FeatureGrid::finish() {
    clock_.finish();
}

double FeatureGrid::entrance(int index) const {
    return clock_.entrance(featureCardDelay(index), kSpring);
}

void FeatureGrid::showEvent(QShowEvent*) {
    clock_.shown();
}

void FeatureGrid::hideEvent(QHideEvent*) {
    clock_.hidden();
}

void FeatureGrid::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const double column = (kWidth - kGap) / 2;
    const QFont title = textFont(13.5, QFont::DemiBold), body = textFont(12);
    // Rounded up, so an odd last card gets a row to itself. Four cards make 2 rows, 198 points
    // high, and start at 26 in the 250; five make 3 rows, 304 high, and start at 0.
    const int rows = int(items_.size() + 1) / 2;
    const double top = std::max(0.0, (height() - rows * kCardHeight - (rows - 1) * kGap) / 2);
    for (size_t i = 0; i < items_.size(); ++i) {
        const double e = entrance(int(i));
        if (e <= 0) continue;
        // A card at 0.5 is half opaque and stands 7 points below its place.
        const QRectF card((i % 2) * (column + kGap), top + (i / 2) * (kCardHeight + kGap) + (1 - e) * kRise, column,
                          kCardHeight);
        p.save();
        p.setOpacity(e);
        paintCard(p, card, {18, themed(colours::paper, 0.8), true});
        paintIconTile(p, QRectF(card.left() + 16, card.top() + 16, 34, 34), items_[i].symbol, false);
        const double textLeft = card.left() + 16 + 34 + 12;
        const double textWidth = card.right() - 16 - textLeft;
        paintText(p, QRectF(textLeft, card.top() + 16, textWidth, 18), QString::fromStdString(items_[i].title), title,
                  themed(colours::bodyText));
        p.setPen(themed(colours::muted));
        p.setFont(body);
        p.drawText(QRectF(textLeft, card.top() + 16 + 18 + 4, textWidth, card.height() - 16 - 22 - 8),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, QString::fromStdString(items_[i].line));
        p.restore();
    }
}

}  // namespace tarvel::app::views
