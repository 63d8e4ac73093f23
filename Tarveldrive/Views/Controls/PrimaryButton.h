// The main, filled action button: an `ink` capsule with an `onInk` title, a spinner
// while `busy`, the return sign when it is the window's default (Return presses
// it), a rim of light on its upper half and a soft shadow. The pointer over it
// deepens the fill and lifts it a point (ease-out, 0.15 s). Disabled: a `wash`
// capsule, `muted` title, no shadow, no lift. Busy does not disable it.
// Main thread only.
#pragma once

#include "Tarveldrive/Views/Controls/Tween.h"

#include <QAbstractButton>
#include <QTimer>

#include <functional>

class QShortcut;

namespace tarvel::app::views {

class PrimaryButton : public QAbstractButton {
public:
    PrimaryButton(QString title, bool busy, bool small, bool isDefault, std::function<void()> action,
                  QWidget* parent = nullptr);

    void setBusy(bool busy);
    // Whether Return and Enter press it (and its return sign shows); a question whose
    // safe answer is another button hands Return over for as long as it shows.
    void setDefault(bool isDefault);
    bool isDefault() const { return isDefault_; }
    bool busy() const { return busy_; }
    bool hovered() const { return hover_; }
    // The hover state as the pointer would set it (tests and keyboard focus).
    void setHover(bool hover);
    void finishMotion() { hoverTween_.finish(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void changeEvent(QEvent* event) override;

private:
    QFont titleFont() const;
    QFont returnFont() const;
    double contentWidth() const;

    bool busy_;
    bool small_;
    bool isDefault_;
    bool hover_ = false;
    std::function<void()> action_;
    Tween hoverTween_;
    QTimer spinner_;
    int spinnerStep_ = 0;
    QShortcut* returnKey_ = nullptr;
    QShortcut* enterKey_ = nullptr;
};

}  // namespace tarvel::app::views
