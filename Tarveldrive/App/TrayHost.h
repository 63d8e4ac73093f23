// The tray in the running program: the icon with its badge fed by the drive's state;
// the palette toggled by any click (a stand-in that opens the settings window until
// the palette is plugged in with `setPalette`); a menu carrying the application-wide
// commands (settings, hide, quit) only in a StatusNotifierItem host, which may keep
// the right click for it; and the drop panel that a drag toward the icon opens,
// whose drops reach the model's adding of files.
//
// Drag detection needs the X server (XInput2 and XFixes); its connection is watched
// by a socket notifier and read before the event loop sleeps. Elsewhere (offscreen,
// no X) the icon still works without it. The panels' corners are translucent only
// when a compositor runs.
//
// Main thread only; make it after the QApplication. REQUIRES: the model, its queue,
// the drop actions and the commands outlive the host.
#pragma once

#include "Tarveldrive/App/AppActions.h"
#include "Tarveldrive/App/PointerEvents.h"
#include "Tarveldrive/Model/App/AppModel.h"
#include "Tarveldrive/Model/Ports/DropActions.h"
#include "Tarveldrive/Model/StatusItem/BadgeFeed.h"
#include "Tarveldrive/Model/StatusItem/TrayClicks.h"
#include "Tarveldrive/Views/StatusItem/QtWindowSystem.h"
#include "Tarveldrive/Views/StatusItem/Tray.h"

#include <QMenu>
#include <QObject>

#include <chrono>
#include <memory>
#include <optional>

namespace tarvel::app {

// What only the program does for the tray; implemented whole by the program.
class TrayProgram {
public:
    virtual ~TrayProgram() = default;
    // What a click does until the palette exists.
    virtual void openSettings() = 0;
    // While quitting: the quitting pill, under the icon.
    virtual void showQuittingPill() = 0;
};

class TrayHost : public QObject, private views::Tray::Drive {
public:
    // REQUIRES: `program` outlives the host.
    TrayHost(AppModel& model, MainQueue& queue, DropActions& drops, const AppActions& commands, TrayProgram& program);
    ~TrayHost() override;

    // A tray host (StatusNotifierItem watcher or XEmbed tray) is there now.
    static bool hostAvailable();
    // Which kind of host the icon docks in.
    static TrayHostKind hostKind();
    // A compositor draws translucent windows on the X screen.
    static bool compositing();

    // The icon's rectangle, for the panels that open under it.
    std::optional<ScreenRect> anchorRect() const { return tray_->anchorRect(); }
    // Plugs in the palette (null: back to the stand-in).
    void setPalette(views::PaletteToggle* palette);
    // The palette under the icon (the model's one-time popover). Right after the start
    // a tray host may not have taken the icon in yet: the palette waits for the icon's
    // place (up to `popoverWait`), then opens under it, else where a palette opens
    // without an anchor.
    void showPopover();
    static constexpr std::chrono::milliseconds popoverWait{3000};
    // The popover waits for the icon's place: it counts as on screen already, so no
    // other window comes up in its way.
    bool popoverPending() const { return popoverPending_; }
    // While quitting: the drop panel goes, and the quitting pill shows under the icon.
    void showQuitting();

    views::Tray& tray() { return *tray_; }
    bool watchesDrags() const { return pointer_ != nullptr; }

private:
    void showPopoverWithin(std::chrono::milliseconds left);
    bool popoverPending_ = false;
    // Tray::Drive
    bool anyCloudConnected() const override;
    void fillDrop(DropState& state, int64_t count, bool onIcon) override;
    std::shared_ptr<Cloud> cloudForItem(const std::string& itemId) const override;

    // Opens the settings window on a click until the palette exists.
    class SettingsStandIn final : public views::PaletteToggle {
    public:
        explicit SettingsStandIn(TrayProgram& program) : program_(program) {}
        bool visible() const override { return false; }
        void open(const std::optional<ScreenRect>&) override { program_.openSettings(); }
        void close(bool) override {}

    private:
        TrayProgram& program_;
    };

    AppModel& model_;
    DropActions& drops_;
    TrayProgram& program_;
    views::QtWindowSystem windows_;
    std::unique_ptr<PointerEvents> pointer_;
    SettingsStandIn standIn_;
    views::PaletteToggle* palette_;
    QMenu menu_;
    std::unique_ptr<views::Tray> tray_;
    std::unique_ptr<BadgeFeed> feed_;
};

}  // namespace tarvel::app
