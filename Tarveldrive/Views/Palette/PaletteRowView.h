// One row of the palette's list: the symbol tile, the title (semibold `clay` when the
// row is strong) with its subtitle beside it, the accessory at the right (a size, a
// ring, a key chip) and, on rows that can still be stopped, a cross that asks the
// cancel question. The selected row sits on a `wash` card with an `ink` mark at its
// leading edge. A click anywhere but the cross calls `clicked`; the cross calls only
// `cancelled`. Main thread only.
#pragma once

#include "Tarveldrive/Model/Palette/PaletteRow.h"

#include <QWidget>

#include <functional>

class QToolButton;

namespace tarvel::app::views {

class PaletteRowView : public QWidget {
public:
    PaletteRowView(const PaletteRow& row, bool selected, std::function<void()> clicked,
                   std::function<void()> cancelled, QWidget* parent = nullptr);
    bool selected() const { return selected_; }
    // The cross, when the row has one.
    QToolButton* cancelButton() const { return cancel_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;

private:
    bool selected_;
    std::function<void()> clicked_;
    QToolButton* cancel_ = nullptr;
};

}  // namespace tarvel::app::views
