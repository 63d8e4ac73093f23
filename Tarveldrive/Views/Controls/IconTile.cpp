#include "Tarveldrive/Views/Controls/IconTile.h"

#include "Tarveldrive/Model/Theme/ControlLooks.h"
#include "Tarveldrive/Views/Theme/Fonts.h"
#include "Tarveldrive/Views/Theme/PanelBackground.h"
#include "Tarveldrive/Views/Theme/Theme.h"

#include <QPainter>

#include <cmath>

namespace tarvel::app::views {

IconTile::IconTile(std::string symbol, double size, bool strong, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), size_(size), strong_(strong) {
    setFixedSize(sizeHint());
}

void IconTile::setSymbol(std::string symbol) {
    symbol_ = std::move(symbol);
    update();
}

void IconTile::setStrong(bool strong) {
    strong_ = strong;
    update();
}

QSize IconTile::sizeHint() const { return QSize(int(std::ceil(size_)), int(std::ceil(size_))); }

void IconTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintIconTile(p, QRectF((width() - size_) / 2, (height() - size_) / 2, size_, size_), symbol_, strong_);
}

void paintIconTile(QPainter& p, const QRectF& tile, std::string_view symbol, bool strong) {
    const IconTileLook look = iconTileLook(tile.width(), strong);
    p.save();
    p.fillPath(roundedPath(tile, look.cornerRadius), themed(look.tile, look.tileOpacity));
    p.setPen(themed(look.symbol));
    p.setFont(symbolFont(look.symbolSize));
    p.drawText(tile, Qt::AlignCenter, symbolText(symbol));
    p.restore();
}

}  // namespace tarvel::app::views
