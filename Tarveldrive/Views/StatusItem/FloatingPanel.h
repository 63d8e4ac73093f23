// A floating panel under the tray icon: a frameless tool window that stays on top
// and, unless `canKey`, never takes the keyboard or activates (clicks still reach
// its contents at once). Its content is one widget; `place` sizes the panel to the
// content at a width and puts it where the placement rule says. With a compositor
// the corners are translucent; without one the window is shaped to its rounded
// rectangle instead. Main thread only.
#pragma once

#include "Tarveldrive/Model/StatusItem/ScreenGeometry.h"

#include <QWidget>

#include <optional>
#include <vector>

namespace tarvel::app::views {

class FloatingPanel : public QWidget {
public:
    // `radius` rounds the panel's window (its shape without a compositor).
    FloatingPanel(bool canKey, bool translucent, double radius);

    void setContent(QWidget* content);
    QWidget* content() const { return content_; }
    bool canKey() const { return canKey_; }

    // Sizes the panel to its content at `width` and moves it under `anchor` on
    // `screens`; nothing without content.
    void place(const std::optional<ScreenRect>& anchor, double width, const std::vector<Screen>& screens);
    // Shows the panel in front of every window, without activating it unless it may
    // take the keyboard.
    void present();

private:
    bool canKey_;
    QWidget* content_ = nullptr;
};

}  // namespace tarvel::app::views
