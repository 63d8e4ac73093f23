/*
 * Runs two timers over the global pointer: after a press, one looks for a drag arriving near the
 * icon; once the panel is up, the other follows the drag and hides the panel after the release.
 * The panel's owner links them by calling panelShown and panelHidden, which start and stop the
 * second timer. Each timer fires once and its step schedules the next, so a step that returns
 * early ends the watch.
 */
#include "Tarveldrive/Model/StatusItem/DragWatch.h"

#include "Tarveldrive/Model/StatusItem/PanelPlacement.h"

namespace tarvel::app {

DragWatch::DragWatch(MainQueue& queue, GlobalPointer& pointer, const WindowSystem& windows, Panel& panel)
    : queue_(queue), pointer_(pointer), windows_(windows), panel_(panel) {}

DragWatch::~DragWatch() {
    if (poll_) queue_.cancel(poll_);
    if (hide_) queue_.cancel(hide_);
}

void DragWatch::start() {
    std::weak_ptr<bool> alive = alive_;
    presses_ = pointer_.watchLeftPresses([this, alive] {
        if (!alive.expired()) pressed();
    });
}

void DragWatch::pressed() {
    // The count at the press is the baseline: a button merely held near the icon leaves it
    // unchanged, and dragNearIcon then shows nothing.
    dragStart_ = pointer_.dragCounter();
    if (poll_) queue_.cancel(poll_);
    poll_ = 0;
    schedulePoll();
}

void DragWatch::schedule(MainQueue::TimerId& slot, Duration after, void (DragWatch::*step)()) {
    std::weak_ptr<bool> alive = alive_;
    // The slot is captured by reference and is a member of this watch, so the alive check must
    // come before it is touched. It is cleared before the step runs because pollDrag schedules the
    // next poll only when the slot is zero.
    slot = queue_.postAfter(after, [this, alive, &slot, step] {
        if (alive.expired()) return;
        slot = 0;
        (this->*step)();
    });
}

void DragWatch::schedulePoll() { schedule(poll_, pollInterval, &DragWatch::pollDrag); }

void DragWatch::pollDrag() {
    if (!pointer_.leftButtonDown() || dragNearIcon()) {
        if (poll_) queue_.cancel(poll_);
        poll_ = 0;
        return;
    }
    // pollDrag can also be called directly while a poll is waiting; the check keeps a second timer
    // from starting.
    if (!poll_) schedulePoll();
}

bool DragWatch::dragNearIcon() {
    if (panel_.panelVisible()) return false;
    if (!panel_.anyCloudConnected()) return false;
    const ScreenPoint mouse = pointer_.location();
    const auto screens = windows_.screens();
    const Screen* screen = screenAt(mouse, screens);
    if (!screen) return false;
    const std::optional<ScreenRect> icon = panel_.iconRect();
    const bool inTopStrip = mouse.y <= screen->available.y + zoneDepth;
    const bool inBottomStrip = mouse.y >= screen->available.bottom() - zoneDepth;
    bool inStrip;
    double from, to;
    if (icon) {
        // The half of the screen holding the icon decides which strip counts. With the icon's
        // middle at x = 1000, the zone runs from 780 to 1220.
        inStrip = icon->midY() < screen->frame.midY() ? inTopStrip : inBottomStrip;
        from = icon->midX() - zoneHalfWidth;
        to = icon->midX() + zoneHalfWidth;
    } else {
        inStrip = inTopStrip || inBottomStrip;
        // On a screen 1920 wide starting at x = 0, this zone runs from 1280 to 1920.
        from = screen->frame.right() - screen->frame.width / 3;
        to = screen->frame.right();
    }
    if (!inStrip || mouse.x < from || mouse.x > to) return false;
    if (pointer_.dragCounter() == dragStart_) return false;
    shown_ = {pointer_.dragFiles().value_or(0), overIcon()};
    panel_.showPanel(shown_.first, shown_.second);
    return true;
}

bool DragWatch::overIcon() const {
    const std::optional<ScreenRect> icon = panel_.iconRect();
    if (!icon) return false;
    const ScreenPoint mouse = pointer_.location();
    return icon->contains(mouse.x, mouse.y);
}

void DragWatch::followDrag() {
    const std::pair<int64_t, bool> now{pointer_.dragFiles().value_or(0), overIcon()};
    // The watch ticks every 0.25 s, so the panel is told only when the file count or the icon
    // hover differs from the last report.
    if (now == shown_) return;
    shown_ = now;
    panel_.showPanel(now.first, now.second);
}

void DragWatch::panelShown() {
    if (hide_) queue_.cancel(hide_);
    hide_ = 0;
    scheduleHide();
}

void DragWatch::panelHidden() {
    if (hide_) queue_.cancel(hide_);
    hide_ = 0;
    shown_ = {0, false};
    insideSince_.reset();
}

void DragWatch::dragInsidePanel(bool inside) {
    if (inside) insideSince_ = queue_.clock().now();
    else insideSince_.reset();
}

void DragWatch::scheduleHide() { schedule(hide_, hideInterval, &DragWatch::checkRelease); }

void DragWatch::checkRelease() {
    if (!pointer_.leftButtonDown()) {
        const bool awaitingDrop = insideSince_ && queue_.clock().now() - *insideSince_ < dropGrace;
        if (!awaitingDrop) {
            insideSince_.reset();
            panel_.hidePanel();
            return;  // the panel reports back through panelHidden
        }
    } else {
        followDrag();
    }
    scheduleHide();
}

}  // namespace tarvel::app
