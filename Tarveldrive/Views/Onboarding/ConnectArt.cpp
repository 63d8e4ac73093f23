#include "Tarveldrive/Views/Onboarding/ConnectArt.h"

#include "Tarveldrive/Model/Onboarding/IllustrationPhases.h"
#include "Tarveldrive/Views/Decor/TarvelMark.h"
#include "Tarveldrive/Views/Onboarding/MockPainting.h"
#include "Tarveldrive/Views/Theme/Theme.h"

#include <QDateTime>

namespace tarvel::app::views {

namespace {

constexpr double kTile = 96;
constexpr double kSpacing = 18;
constexpr double kDot = 6;
constexpr double kDotGap = 7;
constexpr double kDots = 5 * kDot + 4 * kDotGap;

}  // namespace

ConnectArt::ConnectArt(QWidget* parent) : QWidget(parent) {
    setFixedSize(int(2 * kTile + 2 * kSpacing + kDots + 32), 120 + 16);
    // The pulse moves a dot every 0.35 s; a 30 ms look sees each change in time.
    timer_.setInterval(30);
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (lit() != painted_) update();
    });
}

void ConnectArt::setPhase(std::optional<double> p) {
    at_ = p;
    if (at_) timer_.stop();
    update();
}

std::vector<bool> ConnectArt::lit() const {
    const double seconds = sceneSeconds(QDateTime::currentMSecsSinceEpoch());
    return litDots(at_ ? *at_ : connectPhase(seconds, Theme::shared().reduceMotion()));
}

void ConnectArt::showEvent(QShowEvent*) {
    if (!at_ && !Theme::shared().reduceMotion()) timer_.start();
}

void ConnectArt::hideEvent(QHideEvent*) {
    timer_.stop();
}

void ConnectArt::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double left = (width() - (2 * kTile + 2 * kSpacing + kDots)) / 2;
    const double top = (120 - kTile) / 2;
    const CardLook tile{26, themed(colours::paper), true, 0.35, 16, 8, themed(colours::markFill)};
    const QRectF mark(left, top, kTile, kTile);
    paintCard(p, mark, tile);
    paintMark(p, QRectF(mark.center().x() - 23, mark.center().y() - 23, 46, 46), themed(colours::markFill),
              themed(colours::markStem));
    const QRectF drive(left + kTile + kSpacing + kDots + kSpacing, top, kTile, kTile);
    paintCard(p, drive, tile);
    paintSymbol(p, drive, "externaldrive.fill.badge.icloud", 34, themed(colours::bodyText));
    painted_ = lit();
    p.setPen(Qt::NoPen);
    double x = mark.right() + kSpacing;
    for (bool on : painted_) {
        p.setBrush(themed(colours::bodyText, on ? 0.8 : 0.18));
        p.drawEllipse(QRectF(x, mark.center().y() - kDot / 2, kDot, kDot));
        x += kDot + kDotGap;
    }
}

}  // namespace tarvel::app::views
