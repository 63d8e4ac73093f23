// A symbol on a rounded tile (`size` points square): `ink` on `wash`, or for a warning
// (`strong`) `clay` on a faint `clay` tile. Main thread only.
#pragma once

#include <QWidget>

#include <string>

namespace tarvel::app::views {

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
