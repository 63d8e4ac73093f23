// Notices files being dragged toward the tray icon and keeps the drop panel up for
// as long as the drag lasts.
//
// On every left press anywhere (`pressed`), it notes the drag counter and polls every
// 0.05 s: once the button is up it stops; when a new drag (the counter moved) reaches
// the zone near the icon (the panel strip the icon sits in and 60 points beside it,
// within 220 points of the icon's middle; without an icon, either screen edge's strip
// in the right third of the screen) and a cloud is connected and the panel is not up,
// it shows the panel and stops. While the panel is up, a watch every 0.25 s hides
// it once the button is up, except while a drag is inside one of our panels: the
// drop arrives after the release, so the panel waits for the drop, the drag leaving,
// or 1 s. The tray host gives no drop target on the icon itself, so the same watch
// follows the drag over the icon: while it is there the panel shows the icon
// targeted, with the number of files the drag carries once its program has said.
// Timers run on the main queue and do nothing once the watch is gone.
// Main queue only.
#pragma once

#include "Tarveldrive/Model/Ports/GlobalPointer.h"
#include "Tarveldrive/Model/Ports/WindowSystem.h"
#include "Tarveldrive/Model/Runtime/MainQueue.h"

#include <functional>
#include <utility>
#include <memory>
#include <optional>

namespace tarvel::app {

class DragWatch {
public:
    static constexpr Duration pollInterval = std::chrono::milliseconds(50);
    static constexpr Duration hideInterval = std::chrono::milliseconds(250);
    static constexpr Duration dropGrace = std::chrono::seconds(1);
    static constexpr double zoneDepth = 60;
    static constexpr double zoneHalfWidth = 220;

    // The drop panel and what it stands for, as the tray gives them.
    class Panel {
    public:
        virtual ~Panel() = default;
        // The icon's rectangle; none when the tray host tells none.
        virtual std::optional<ScreenRect> iconRect() const = 0;
        virtual bool anyCloudConnected() const = 0;
        virtual bool panelVisible() const = 0;
        // Opens the panel, or refreshes it when it is up: `files` dragged (0: not
        // known), `onIcon`: the drag is over the icon.
        virtual void showPanel(int64_t files, bool onIcon) = 0;
        virtual void hidePanel() = 0;
    };

    DragWatch(MainQueue& queue, GlobalPointer& pointer, const WindowSystem& windows, Panel& panel);
    ~DragWatch();
    DragWatch(const DragWatch&) = delete;
    DragWatch& operator=(const DragWatch&) = delete;

    // Starts following presses anywhere.
    void start();
    // A left press in another program.
    void pressed();
    void pollDrag();
    bool dragNearIcon();
    bool polling() const { return poll_ != 0; }

    // The panel was shown: the release watch starts.
    void panelShown();
    // The panel was hidden: the release watch stops.
    void panelHidden();
    // A drag entered (true) or left (false) one of our panels.
    void dragInsidePanel(bool inside);

private:
    // Runs `step` once after `after`, with `slot` naming the timer until it runs.
    void schedule(MainQueue::TimerId& slot, Duration after, void (DragWatch::*step)());
    void schedulePoll();
    void scheduleHide();
    void checkRelease();
    // Tells the panel of a change of the drag over the icon or of its file count.
    void followDrag();
    bool overIcon() const;

    MainQueue& queue_;
    GlobalPointer& pointer_;
    const WindowSystem& windows_;
    Panel& panel_;
    std::unique_ptr<GlobalPointer::Watch> presses_;
    int64_t dragStart_ = 0;
    MainQueue::TimerId poll_ = 0;
    MainQueue::TimerId hide_ = 0;
    std::optional<Duration> insideSince_;
    // What the panel was last told: files, over the icon.
    std::pair<int64_t, bool> shown_{0, false};
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tarvel::app
