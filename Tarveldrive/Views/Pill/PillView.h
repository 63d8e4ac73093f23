// The upload pill's content, 320 × 52: the ring with its symbol, the title and
// detail (or the note of a cancel), and, while the pointer is over it, the hot key's
// chip and a cross that asks before cancelling the pending uploads. While it asks, a
// one-line question with "keep" and the confirm button takes the row's place. A tap
// elsewhere opens the palette. The quitting variant only says it is unmounting.
//
// It draws the pill controller's state and forwards input; it rebuilds on every
// change of what it reads. It never takes the keyboard. Main thread only.
// REQUIRES: the model and the controller outlive it.
#pragma once

#include "Tarveldrive/Model/Palette/PaletteWatch.h"
#include "Tarveldrive/Model/Palette/PillController.h"

#include <QWidget>

#include <memory>
#include <vector>

class QAbstractButton;
class QLabel;

namespace tarvel::app::views {

class KeyChip;
class ProgressRing;

class PillView : public QWidget {
public:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 52;

    PillView(AppModel& model, PillController& pill, bool quitting = false, QWidget* parent = nullptr);
    ~PillView() override;

    void setHover(bool hover);
    bool hover() const { return hover_; }
    QLabel* title() const { return title_; }
    QLabel* detail() const { return detail_; }
    KeyChip* chip() const { return chip_; }
    QAbstractButton* cancelButton() const { return cancel_; }
    QAbstractButton* keepButton() const { return keep_; }
    QAbstractButton* confirmButton() const { return confirm_; }
    void rebuild();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    void build();

    AppModel& model_;
    PillController& pill_;
    bool quitting_;
    bool hover_ = false;
    QLabel* title_ = nullptr;
    QLabel* detail_ = nullptr;
    KeyChip* chip_ = nullptr;
    ProgressRing* ring_ = nullptr;
    QAbstractButton* cancel_ = nullptr;
    QAbstractButton* keep_ = nullptr;
    QAbstractButton* confirm_ = nullptr;
    std::unique_ptr<PaletteWatch> watch_;
};

}  // namespace tarvel::app::views
