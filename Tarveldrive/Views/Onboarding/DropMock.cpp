#include "Tarveldrive/Views/Onboarding/DropMock.h"

#include "Tarveldrive/Model/Onboarding/IllustrationPhases.h"
#include "Tarveldrive/Model/Onboarding/IllustrationTexts.h"
#include "Tarveldrive/Views/Decor/TarvelMark.h"
#include "Tarveldrive/Views/Onboarding/MockPainting.h"
#include "Tarveldrive/Views/Theme/Fonts.h"
#include "Tarveldrive/Views/Theme/PanelBackground.h"
#include "Tarveldrive/Views/Theme/Theme.h"

#include <QDateTime>

namespace tarvel::app::views {

namespace {

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// The file tile: a film symbol on a sunken, bordered rectangle.
void paintTile(QPainter& p, const QRectF& tile) {
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(themed(colours::canvas));
    p.drawPath(roundedPath(tile, 9));
    strokeInside(p, tile, 9, themed(colours::hairline), 1);
    paintSymbol(p, tile, "film.fill", 20, themed(colours::bodyText));
    p.restore();
}

constexpr double kBarHeight = 34;
const QRectF kWindow(20, 96, 190, 130);
const QRectF kCopy(-23, -26, 46, 52);

QRectF tileRect() {
    return QRectF(kWindow.left() + 12, kWindow.top() + 12 + 20 + 8, 46, 52);
}

QRectF bubbleRect(QPointF tarvel) {
    return QRectF(tarvel.x() - 75, 46, 150, 78);
}

QRectF cardRect(double width) {
    return QRectF(width - 262, 50, 250, 58);
}

// Room around a card for its shadow.
QRectF withShadow(const QRectF& card) {
    return card.adjusted(-16, -16, 16, 16);
}

}  // namespace

DropMock::DropMock(Layout layout, QWidget* parent, Clock clock)
    : QWidget(parent), layout_(layout), clock_(std::move(clock)) {
    if (!clock_) clock_ = [] { return int64_t(QDateTime::currentMSecsSinceEpoch()); };
    setFixedSize(layout_.size.toSize());
    timer_.setInterval(16);
    connect(&timer_, &QTimer::timeout, this, [this] { advance(); });

    const double W = layout_.size.width();
    const QPointF tarvel(layout_.tarvel.x, layout_.tarvel.y);
    // The top panel without its tarvel, and the downloads window without its file.
    backdrop_.emplace(QRectF(QPointF(0, 0), layout_.size), [W, tarvel](QPainter& p) {
        const QRectF bar(0, 0, W, kBarHeight);
        paintCard(p, bar, {10, themed(colours::paper, 0.85), true});
        paintText(p, QRectF(14, 0, 120, kBarHeight), q(illustration::panelAppName()),
                  textFont(11, QFont::DemiBold), themed(colours::bodyText, 0.75));
        const QColor status = themed(colours::bodyText, 0.6);
        paintSymbol(p, QRectF(tarvel.x() - 13 - 14 - 11 - 14 - 11, 0, 11, kBarHeight), "wifi", 11, status);
        paintSymbol(p, QRectF(tarvel.x() - 13 - 14 - 11, 0, 11, kBarHeight), "battery.75percent", 11, status);
        paintSymbol(p, QRectF(tarvel.x() + 13 + 14, 0, 11, kBarHeight), "magnifyingglass", 11, status);
        paintText(p, QRectF(tarvel.x() + 13 + 14 + 11 + 14, 0, W - 14 - (tarvel.x() + 52), kBarHeight),
                  q(illustration::clockText()), textFont(11, QFont::Medium), status);
        paintCard(p, kWindow, {12, themed(colours::paper), true, 0.08, 10, 6});
        paintWindowButtons(p, {kWindow.right() - 12, kWindow.top() + 14}, 8, 8, themed(colours::muted));
        paintText(p, QRectF(kWindow.left() + 12, kWindow.top() + 8, 120, 20),
                  q(illustration::downloadsTitle()), textFont(10.5, QFont::Medium), themed(colours::muted));
    });
    // The source file with its name and size.
    const QRectF tile = tileRect();
    source_.emplace(QRectF(tile.left() - 13, tile.top() - 1, 72, 84), [tile](QPainter& p) {
        paintTile(p, tile);
        paintText(p, QRectF(tile.left() - 12, tile.bottom() + 4, 70, 14), q(illustration::sourceName()),
                  textFont(10.5, QFont::Medium), themed(colours::bodyText), Qt::AlignHCenter | Qt::AlignVCenter);
        paintText(p, QRectF(tile.left() - 12, tile.bottom() + 18, 70, 12), q(illustration::sourceSize()),
                  textFont(9.5), themed(colours::muted), Qt::AlignHCenter | Qt::AlignVCenter);
    });
    const QRectF bubble = bubbleRect(tarvel);
    bubble_.emplace(withShadow(bubble), [bubble](QPainter& p) {
        paintCard(p, bubble, {14, themed(colours::ink), false, 0.18, 12, 6});
        paintMark(p, QRectF(bubble.center().x() - 11, bubble.top() + 10, 22, 22), themed(colours::markFill),
                  themed(colours::markStemOnDark));
        paintText(p, QRectF(bubble.left(), bubble.top() + 35, bubble.width(), 18), q(illustration::bubbleTitle()),
                  textFont(12.5, QFont::DemiBold), themed(colours::onInk), Qt::AlignCenter);
        paintText(p, QRectF(bubble.left(), bubble.top() + 53, bubble.width(), 14), q(illustration::bubbleCount()),
                  textFont(10.5, QFont::Medium), themed(colours::onInk, 0.7), Qt::AlignCenter);
    });
    const QRectF card = cardRect(W);
    cardShell_.emplace(withShadow(card),
                       [card](QPainter& p) { paintCard(p, card, {14, themed(colours::paper), true, 0.1, 12, 6}); });
    // The dragged copy around its centre, with the pointer at its lower right corner.
    copy_.emplace(QRectF(-40, -42, 90, 100), [](QPainter& p) {
        paintCard(p, kCopy, {9, Qt::transparent, false, 0.18, 10, 6});
        paintTile(p, kCopy);
        paintPointer(p, kCopy.bottomRight() + QPointF(10 - 8, 8 - 8), 17, themed(colours::bodyText),
                     themed(colours::paper));
    });
}

void DropMock::setPhase(std::optional<double> at) {
    at_ = at;
    if (at_) timer_.stop();
    else if (isVisible() && !Theme::shared().reduceMotion()) timer_.start();
    update();
}

double DropMock::phase() const {
    const double seconds = sceneSeconds(clock_());
    return dropPhase(at_, Theme::shared().reduceMotion(), seconds, layout_.loop);
}

void DropMock::advance() {
    // A good part of the loop stands still (before the drag, after the upload).
    if (painted_ && dropFrame(phase()).looksLike(*painted_)) return;
    update();
}

void DropMock::showEvent(QShowEvent*) {
    if (!at_ && !Theme::shared().reduceMotion()) timer_.start();
}

void DropMock::hideEvent(QHideEvent*) {
    timer_.stop();
}

void DropMock::paintEvent(QPaintEvent*) {
    const DropFrame f = dropFrame(phase());
    painted_ = f;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const double ratio = devicePixelRatioF();
    const double W = layout_.size.width();
    const QPointF tarvel(layout_.tarvel.x, layout_.tarvel.y);

    // 1. The top panel and the downloads window; the tarvel on `tarvel`.
    backdrop_->draw(p, ratio);
    p.save();
    p.translate(tarvel);
    p.scale(f.markScale(), f.markScale());
    const QRectF plate(-13, -11, 26, 22);
    if (f.plateFilled()) {
        p.setPen(Qt::NoPen);
        p.setBrush(themed(colours::wash));
        p.drawPath(roundedPath(plate, 6));
    }
    // The one-colour mark of the panel, in the heading colour.
    paintMark(p, QRectF(-7.5, -7.5, 15, 15), themed(colours::bodyText), themed(colours::bodyText));
    p.restore();

    // 2. The source file, faded while it is away.
    p.save();
    p.setOpacity(f.sourceOpacity());
    source_->draw(p, ratio);
    p.restore();

    // 3. The drop bubble under the tarvel.
    if (f.bubbleShown()) bubble_->draw(p, ratio);

    // 4. The upload card.
    if (f.cardShown()) {
        const QRectF card = cardRect(W);
        cardShell_->draw(p, ratio);
        paintSymbol(p, QRectF(card.left() + 14, card.top(), 20, card.height()),
                    f.done ? "checkmark.circle.fill" : "arrow.up.circle.fill", 18, themed(colours::bodyText));
        const double textLeft = card.left() + 14 + 20 + 10;
        const double textWidth = card.right() - 14 - textLeft - (f.done ? 0 : 34 + 10);
        paintText(p, QRectF(textLeft, card.top() + 12, textWidth, 16), q(f.cardTitle()), textFont(12, QFont::Medium),
                  themed(colours::bodyText));
        if (f.done) {
            paintText(p, QRectF(textLeft, card.top() + 31, textWidth, 14), q(illustration::doneLine()), textFont(11),
                      themed(colours::muted));
        } else {
            const QRectF track(textLeft, card.top() + 35, textWidth, 5);
            p.setPen(Qt::NoPen);
            p.setBrush(themed(colours::hairline));
            p.drawPath(capsulePath(track));
            p.setBrush(themed(colours::ink));
            p.drawPath(capsulePath(QRectF(track.left(), track.top(), f.barFill(track.width()), track.height())));
            paintText(p, QRectF(card.right() - 14 - 34, card.top(), 34, card.height()), q(f.percentText()),
                      textFont(11, QFont::Medium), themed(colours::muted), Qt::AlignCenter);
        }
    }

    // 5. The dragged copy on its path.
    if (f.dragging && f.draggedOpacity() > 0) {
        const ScreenPoint c = f.draggedCentre(layout_.source, layout_.tarvel);
        p.save();
        p.setOpacity(f.draggedOpacity());
        p.translate(c.x, c.y);
        p.scale(f.draggedScale(), f.draggedScale());
        copy_->draw(p, ratio);
        p.restore();
    }
}

}  // namespace tarvel::app::views
