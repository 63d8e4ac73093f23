/*
 * Draws the window, its sidebar, its file list and the info panel in one paintEvent(), from the
 * illustration's fixed texts. The scene clock, driven by the show and hide events, feeds
 * progress(); infoScale() and infoOpacity() blend the model's hidden and shown states by it, and
 * painting reads those two. The panel comes last because it overlaps the window's corner and
 * because painting stops early while it is invisible.
 */
#include "Tarveldrive/Views/Onboarding/FinderMock.h"

#include "Tarveldrive/Model/Onboarding/IllustrationPhases.h"
#include "Tarveldrive/Model/Onboarding/IllustrationTexts.h"
#include "Tarveldrive/Views/Decor/TarvelMark.h"
#include "Tarveldrive/Views/Onboarding/MockPainting.h"
#include "Tarveldrive/Views/Theme/Fonts.h"
#include "Tarveldrive/Views/Theme/PanelBackground.h"
#include "Tarveldrive/Views/Theme/Theme.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace tarvel::app::views {

namespace {

constexpr QSizeF kWindow{520, 228};
constexpr double kSidebar = 168;
// The panel's spring, settled after about half a second.
constexpr double kSpring = 0.5;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

FinderMock::FinderMock(QWidget* parent) : QWidget(parent), clock_(*this, [this] { return progress() < 1; }) {
    setFixedSize(600, 256);
}

// Both cases finish the clock, so the reveal does not run on; held_ then makes progress() answer 0
// instead of the clock's end.
void FinderMock::setInfoShown(bool shown) {
    held_ = !shown;
    clock_.finish();
}

double FinderMock::progress() const {
    return held_ ? 0 : clock_.entrance(kInfoRevealDelay, kSpring);
}

// A straight blend between the model's two states: at progress 0.5 the scale is midway between
// them. Both states are asked for with the same reduce-motion setting, so they belong together.
double FinderMock::infoScale() const {
    const bool reduce = Theme::shared().reduceMotion();
    const Reveal from = infoPanelReveal(false, reduce), to = infoPanelReveal(true, reduce);
    return from.scale + (to.scale - from.scale) * progress();
}

double FinderMock::infoOpacity() const {
    const bool reduce = Theme::shared().reduceMotion();
    const Reveal from = infoPanelReveal(false, reduce), to = infoPanelReveal(true, reduce);
    return from.opacity + (to.opacity - from.opacity) * progress();
}

void FinderMock::showEvent(QShowEvent*) {
    clock_.shown();
}

void FinderMock::hideEvent(QHideEvent*) {
    clock_.hidden();
}

void FinderMock::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRectF win(23, 0, kWindow.width(), kWindow.height());
    paintCard(p, win, {14, themed(colours::paper), true, 0.12, 18, 10});

    // Sidebar, clipped to the window's rounded shape.
    p.save();
    // The sidebar is a plain rectangle, so without the clip its left corners would stick out of
    // the window's rounding. Its fill also covers the card's hairline on that side, which is why
    // the outline is stroked again once the clip is lifted.
    p.setClipPath(roundedPath(win, 14));
    p.fillRect(QRectF(win.left(), win.top(), kSidebar, win.height()), themed(colours::canvas));
    p.restore();
    strokeInside(p, win, 14, themed(colours::hairline), 1);
    double y = win.top() + 14;
    const double x = win.left() + 14;
    paintWindowButtons(p, {win.right() - 14, y}, 9, 9, themed(colours::muted));
    y += 9 + 10 + 8;
    paintText(p, QRectF(x, y, kSidebar - 28, 14), q(illustration::sidebarHeading()), textFont(10, QFont::DemiBold),
              themed(colours::muted));
    y += 14 + 8;
    for (const auto& r : illustration::sidebarRows()) {
        const QRectF row(x - 6, y, kSidebar - 16, 26);
        if (r.selected) {
            p.setPen(Qt::NoPen);
            p.setBrush(themed(colours::wash));
            p.drawPath(roundedPath(row, 7));
        }
        const QRectF icon(row.left() + 8, row.top() + 5, 16, 16);
        // A row with no symbol gets the tarvel mark.
        if (!r.symbol.empty()) paintSymbol(p, icon, r.symbol, 11, themed(colours::muted));
        else paintMark(p, icon, themed(colours::markFill), themed(colours::markStem));
        paintText(p, QRectF(icon.right() + 7, row.top(), row.width() - 40, row.height()), q(r.title),
                  textFont(12, r.selected ? QFont::Medium : QFont::Normal), themed(colours::bodyText));
        y += 26 + 8;
    }

    // File list.
    double ry = win.top() + 10;
    const double rx = win.left() + kSidebar + 10;
    const double rw = win.width() - kSidebar - 20;
    for (const auto& f : illustration::fileRows()) {
        const QRectF row(rx, ry, rw, 32);
        if (f.selected) {
            p.setPen(Qt::NoPen);
            p.setBrush(themed(colours::wash));
            p.drawPath(roundedPath(row, 8));
        }
        paintSymbol(p, QRectF(row.left() + 10, row.top(), 18, 32), f.symbol, 13, themed(colours::muted));
        paintText(p, QRectF(row.left() + 38, row.top(), 180, 32), q(f.name), textFont(13),
                  themed(colours::bodyText));
        paintSymbol(p, QRectF(row.right() - 24, row.top(), 14, 32), "icloud", 11, themed(colours::muted));
        // The size ends 34 points from the row's right edge, 10 short of the cloud symbol's box.
        paintText(p, QRectF(row.right() - 110, row.top(), 76, 32), q(f.size), textFont(12),
                  themed(colours::muted), Qt::AlignRight | Qt::AlignVCenter);
        ry += 32 + 2;
    }

    // The "get info" panel, over the window's lower right corner.
    const QFont title = textFont(10, QFont::DemiBold), size = textFont(13, QFont::Medium),
                big = textFont(15, QFont::DemiBold, true);
    const auto texts = illustration::infoLines();
    const QString lines[] = {q(texts.at(0)), q(texts.at(1)), q(texts.at(2))};
    const QFont fonts[] = {title, size, big};
    double w = 0, h = 0;
    // The panel is as wide as its widest line and as tall as the three line heights together. The
    // additions below are 16 points of padding left and right, 12 above and below, and two gaps of
    // 3 between the lines.
    for (int i = 0; i < 3; ++i) {
        const QFontMetricsF m(fonts[i]);
        w = std::max(w, m.horizontalAdvance(lines[i]));
        h += m.height();
    }
    const QSizeF panel(w + 32, h + 6 + 24);
    // Hangs 34 points past the window's right edge and 26 below it. The window ends at 543 and
    // 228, so the panel ends at 577 and 254, inside the 600 by 256 widget.
    QRectF info(win.right() - panel.width() + 34, win.bottom() - panel.height() + 26, panel.width(), panel.height());
    const double opacity = infoOpacity();
    if (opacity <= 0) return;
    p.save();
    p.setOpacity(opacity);
    const QPointF centre = info.center();
    // Moves the origin to the panel's centre, scales and moves back, so the panel grows from its
    // middle and not from the widget's corner.
    p.translate(centre);
    p.scale(infoScale(), infoScale());
    p.translate(-centre);
    paintCard(p, info, {14, themed(colours::panelSolid, 0.94), true, 0.16, 14, 8});
    double ty = info.top() + 12;
    for (int i = 0; i < 3; ++i) {
        const QFontMetricsF m(fonts[i]);
        paintText(p, QRectF(info.left() + 16, ty, w + 2, m.height()), lines[i], fonts[i],
                  i == 0 ? themed(colours::muted) : themed(colours::bodyText));
        ty += m.height() + 3;
    }
    p.restore();
}

}  // namespace tarvel::app::views
