#include "Tarveldrive/Views/Onboarding/AddFromMock.h"

#include "Tarveldrive/Model/Onboarding/IllustrationTexts.h"
#include "Tarveldrive/Model/Texts/PlatformTexts.h"
#include "Tarveldrive/Views/Onboarding/MockPainting.h"
#include "Tarveldrive/Views/Theme/Fonts.h"
#include "Tarveldrive/Views/Theme/PanelBackground.h"
#include "Tarveldrive/Views/Theme/Theme.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace tarvel::app::views {

namespace {

constexpr double kDelay = 0.6;
constexpr double kFade = 0.4;
constexpr double kPanelWidth = 460;
constexpr double kRowHeight = 42;

QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QColor mix(const QColor& a, const QColor& b, double t) {
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t),
                            float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

}  // namespace

AddFromMock::AddFromMock(QWidget* parent) : QWidget(parent), clock_(*this, [this] { return picked() < 1; }) {
    setFixedSize(int(kPanelWidth) + 40, 250);
}

void AddFromMock::finish() {
    clock_.finish();
}

double AddFromMock::picked() const {
    return clock_.entrance(kDelay, kFade);
}

void AddFromMock::showEvent(QShowEvent*) {
    clock_.shown();
}

void AddFromMock::hideEvent(QHideEvent*) {
    clock_.hidden();
}

void AddFromMock::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const auto rows = illustration::menuRows();
    const double height = 12 + 30 + 8 + 4 + 16 + 4 + rows.size() * (kRowHeight + 4) + 12 - 4;
    const QRectF panel((width() - kPanelWidth) / 2, std::max(0.0, (this->height() - height) / 2 - 6), kPanelWidth,
                       height);
    paintCard(p, panel, {16, themed(colours::paper), true, 0.12, 18, 10});

    // The search row with its key chip.
    const QRectF search(panel.left() + 12 + 12, panel.top() + 12, kPanelWidth - 48, 30);
    paintSymbol(p, QRectF(search.left(), search.top(), 16, search.height()), "magnifyingglass", 13,
                themed(colours::muted));
    paintText(p, QRectF(search.left() + 24, search.top(), 240, search.height()), q(illustration::searchPrompt()),
              textFont(14), themed(colours::muted));
    const QFont chipFont = textFont(11, QFont::DemiBold);
    const QString key = q(texts::paletteHotKey);
    const double chipWidth = QFontMetricsF(chipFont).horizontalAdvance(key) + 14;
    const QRectF chip(search.right() - chipWidth, search.center().y() - 9, chipWidth, 18);
    p.setPen(Qt::NoPen);
    p.setBrush(themed(colours::wash));
    p.drawPath(capsulePath(chip));
    paintText(p, chip, key, chipFont, themed(colours::muted), Qt::AlignCenter);

    double y = search.bottom() + 8 + 4;
    paintText(p, QRectF(panel.left() + 24, y, 200, 16), q(illustration::addHeading()), textFont(10.5, QFont::DemiBold),
              themed(colours::muted));
    y += 16 + 4;
    const double lit = picked();
    for (const auto& r : rows) {
        const double on = r.highlightable ? lit : 0;
        const QRectF row(panel.left() + 12, y, kPanelWidth - 24, kRowHeight);
        if (on > 0) {
            p.setPen(Qt::NoPen);
            p.setBrush(themed(colours::wash, on));
            p.drawPath(roundedPath(row, 10));
        }
        const QRectF tile(row.left() + 12, row.center().y() - 14, 28, 28);
        p.setPen(Qt::NoPen);
        p.setBrush(mix(themed(colours::wash), themed(colours::ink), on));
        p.drawPath(roundedPath(tile, 7));
        paintSymbol(p, tile, r.symbol, 13, mix(themed(colours::bodyText), themed(colours::onInk), on), QFont::DemiBold);
        const double textLeft = tile.right() + 10;
        paintText(p, QRectF(textLeft, row.top() + 5, row.right() - textLeft - 12, 17), q(r.title),
                  textFont(13, QFont::Medium), themed(colours::bodyText));
        paintText(p, QRectF(textLeft, row.top() + 23, row.right() - textLeft - 12, 14), q(r.subtitle), textFont(11),
                  themed(colours::muted));
        y += kRowHeight + 4;
    }
}

}  // namespace tarvel::app::views
