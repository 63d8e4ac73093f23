// The command palette, the upload and quitting pills and the two global hot keys as
// the program wires them at start-up: the pill controller and the palette over one
// host (AppPaletteHost); the model's busy-uploads handler pointed at the pill (show
// when uploads become busy, schedule the hide when they stop); the palette key always
// and the search key while its setting is on, both toggling the palette. On X11 the
// keys are grabbed on the root window; without an X server (Wayland, offscreen) no key
// is registered, which `hotKeys().registered` shows.
//
// The palette is reached by the tray through `toggle()`. Handlers installed in the
// model hold the wiring weakly and do nothing once it is gone.
//
// Main thread only. REQUIRES: the model, the Ui and the actions outlive it.
#pragma once

#include "Tarveldrive/App/AppPaletteHost.h"
#include "Tarveldrive/Model/Palette/HotKeyRegistry.h"
#include "Tarveldrive/Model/Palette/Palette.h"
#include "Tarveldrive/Model/Palette/PillController.h"
#include "Tarveldrive/Model/Runtime/Background.h"
#include "Tarveldrive/Views/StatusItem/Tray.h"

#include <memory>

namespace tarvel::app {

// The palette's anchor for a place on screen (none for none).
std::optional<Anchor> anchorOf(const std::optional<ScreenRect>& rect);

class PaletteWiring final : private views::PaletteToggle {
public:
    PaletteWiring(AppModel& model, Ui& ui, AppActions& actions, PaletteProgram& program);
    ~PaletteWiring() override;
    PaletteWiring(const PaletteWiring&) = delete;
    PaletteWiring& operator=(const PaletteWiring&) = delete;

    // The start-up steps, in their order.
    void makeHud();
    void wireUploadPill();
    void wirePalette();
    void registerHotKeys(bool searchKey);

    // The search key follows its setting (the settings window's switch).
    void setSearchKey(bool on);
    // The quit flow's requests.
    void closePalette();
    void askQuit();
    void showQuitting();

    AppPaletteHost& host() { return host_; }
    Palette& palette() { return palette_; }
    PillController& pill() { return pill_; }
    HotKeyRegistry& hotKeys() { return *registry_; }
    views::PaletteToggle& toggle() { return *this; }

private:
    // PaletteToggle
    bool visible() const override;
    void open(const std::optional<ScreenRect>& anchor) override;
    void close(bool restoreFocus) override;

    void hotKeyPressed(HotKey key, uint32_t eventTime);

    AppModel& model_;
    AppPaletteHost host_;
    // The searches run here, away from the main thread.
    Background search_;
    Palette palette_;
    PillController pill_;
    std::unique_ptr<HotKeys> keys_;
    std::unique_ptr<HotKeyRegistry> registry_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // The upload pill follows the model's active uploads.
    Subscription activeUploads_;
};

}  // namespace tarvel::app
