// A symbol on a rounded tile (`size` points square): `ink` on `wash`, or for a warning
// (`strong`) `clay` on a faint `clay` tile. Main thread only.
#pragma once

#include <QPainter>
#include <QWidget>

#include <string>
#include <string_view>

namespace tarvel::app::views {

// Paints a tile of `tile`'s size (square) with `symbol`, as an IconTile looks.
void paintIconTile(QPainter& painter, const QRectF& tile, std::string_view symbol, bool strong);

class IconTile : public QWidget {
public:
    IconTile(std::string symbol, double size, bool strong, QWidget* parent = nullptr);
    void setSymbol(std::string symbol);
    void setStrong(bool strong);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::string symbol_;
    double size_;
    bool strong_;
};

}  // namespace tarvel::app::views
