// The application's tray icon and what hangs off it: the badge (drawn for the
// desktop's light or dark panels, animated while syncing), the palette opened and
// closed by a click, the icon's rectangle that panels open under, and the drop panel
// that a drag toward the icon opens. The palette belongs elsewhere and is reached
// through PaletteToggle; the model through the hooks and DropActions.
//
// The icon's rectangle is the tray host's (XEmbed hosts tell it); where the host
// tells nothing, the pointer's position at the last click stands in. A drag onto the
// icon itself cannot be seen through the tray protocols; the zone around it can, and
// the drag watch follows the pointer over the icon for the panel's highlight and count.
// Main thread only; the queue must be run by the host loop.
#pragma once

#include "Tarveldrive/Model/Ports/DropActions.h"
#include "Tarveldrive/Model/Ports/GlobalPointer.h"
#include "Tarveldrive/Model/Ports/WindowSystem.h"
#include "Tarveldrive/Model/StatusItem/BadgeAnimator.h"
#include "Tarveldrive/Model/StatusItem/DragWatch.h"
#include "Tarveldrive/Model/StatusItem/DropState.h"
#include "Tarveldrive/Views/StatusItem/DropPanelView.h"

#include <QObject>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>
#include <optional>

namespace tarvel::app::views {

class FloatingPanel;

class PaletteToggle {
public:
    virtual ~PaletteToggle() = default;
    virtual bool visible() const = 0;
    virtual void open(const std::optional<ScreenRect>& anchor) = 0;
    virtual void close(bool restoreFocus) = 0;
};

class Tray : public QObject, private DragWatch::Panel, private DropPanelView::Owner {
public:
    // What the drop panel reads of the drive.
    class Drive {
    public:
        virtual ~Drive() = default;
        virtual bool anyCloudConnected() const = 0;
        // Fills the drop state for an opening (folders, target, other clouds).
        virtual void fillDrop(DropState& state, int64_t count, bool onIcon) = 0;
        virtual std::shared_ptr<Cloud> cloudForItem(const std::string& itemId) const = 0;
    };

    // `pointer` may be null (no drag detection); `palette` may be null until the
    // palette exists. `translucent`: a compositor draws the panels' corners.
    // REQUIRES: `drive` outlives the tray.
    Tray(MainQueue& queue, DropActions& actions, GlobalPointer* pointer, const WindowSystem& windows,
         PaletteToggle* palette, Drive& drive, bool translucent);
    ~Tray() override;

    void setPalette(PaletteToggle* palette) { palette_ = palette; }
    BadgeAnimator& animator() { return animator_; }
    QSystemTrayIcon& icon() { return icon_; }
    DropState& dropState() { return drop_; }
    FloatingPanel* dropPanel() const { return dropPanel_; }
    DragWatch* dragWatch() const { return dragWatch_.get(); }

    // The icon's rectangle on the screen once the tray host shows it, else where it
    // was last clicked; none before either.
    std::optional<ScreenRect> anchorRect() const;
    void togglePalette();
    void showDropPanel(int64_t count, bool onIcon);
    void hideDropPanel();

private:
    // DragWatch::Panel
    std::optional<ScreenRect> iconRect() const override { return anchorRect(); }
    bool anyCloudConnected() const override;
    bool panelVisible() const override;
    void showPanel(int64_t files, bool onIcon) override;
    void hidePanel() override;
    // DropPanelView::Owner
    std::shared_ptr<Cloud> cloudForItem(const std::string& itemId) const override;
    void dropDone() override;
    void dragInside(bool inside) override;

    void showLook(const BadgeLook& look);

    MainQueue& queue_;
    DropActions& actions_;
    const WindowSystem& windows_;
    PaletteToggle* palette_;
    Drive& drive_;
    bool translucent_;
    QSystemTrayIcon icon_;
    DropState drop_;
    BadgeAnimator animator_;
    std::optional<BadgeLook> look_;
    std::optional<ScreenRect> lastClick_;
    FloatingPanel* dropPanel_ = nullptr;
    std::unique_ptr<DragWatch> dragWatch_;
};

}  // namespace tarvel::app::views
