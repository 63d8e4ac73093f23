#include "Tarveldrive/App/PaletteWiring.h"

#include "Tarveldrive/Desktop/HotKeys/X11HotKeys.h"
#include "Tarveldrive/Model/App/AppModel.h"
#include "Tarveldrive/Model/Runtime/AppLog.h"

#include <cstdlib>
#include <stdexcept>

namespace tarvel::app {

namespace {

// Where no X server answers there is no global hot key: every grab is refused.
class NoHotKeys final : public HotKeys {
public:
    bool grab(HotKey) override { return false; }
    void ungrab(HotKey) override {}
    void setPressed(std::function<void(HotKey, uint32_t)>) override {}
};

std::unique_ptr<HotKeys> systemHotKeys(MainQueue& queue) {
    const char* display = std::getenv("DISPLAY");
    if (display && *display) {
        try {
            return std::make_unique<X11HotKeys>(queue);
        } catch (const std::exception& e) {
            appLog().error("no global hot keys: {}", pub(std::string(e.what())));
        }
    }
    return std::make_unique<NoHotKeys>();
}

}  // namespace

std::optional<Anchor> anchorOf(const std::optional<ScreenRect>& rect) {
    if (!rect) return std::nullopt;
    return Anchor{int(rect->x), int(rect->y), int(rect->width), int(rect->height)};
}

PaletteWiring::PaletteWiring(AppModel& model, Ui& ui, AppActions& actions, PaletteProgram& program)
    : model_(model),
      host_(model, ui, actions, program),
      search_(model.queue(), 1),
      palette_(model, host_, search_),
      pill_(model, host_, palette_),
      keys_(systemHotKeys(model.queue())),
      registry_(std::make_unique<HotKeyRegistry>(*keys_, model.queue())) {
    host_.attach(palette_, pill_);
}

PaletteWiring::~PaletteWiring() {
    *alive_ = false;
    // The panels' views read the palette and the pill, which go before the host.
    host_.dropPanels();
    activeUploads_ = Subscription();
    registry_.reset();
    keys_.reset();
}

void PaletteWiring::makeHud() {
    // The controller exists from construction; nothing shows it before the model runs.
}

void PaletteWiring::wireUploadPill() {
    activeUploads_ = model_.uploadsActive.observe([this, alive = std::weak_ptr<bool>(alive_)](bool active) {
        auto a = alive.lock();
        if (!a || !*a) return;
        if (active) pill_.show();
        else pill_.scheduleHide();
    });
}

void PaletteWiring::wirePalette() {
    // The palette's own rows bring the pill up through the host (showPill), so only the
    // tray's toggle is left to hand out, through toggle().
}

void PaletteWiring::registerHotKeys(bool searchKey) {
    if (registry_->registerKey(HotKey::palette, [this](uint32_t time) { hotKeyPressed(HotKey::palette, time); }))
        appLog().info("hot key Ctrl+Alt+F registered");
    else
        appLog().info("the palette's hot key (Ctrl+Alt+F) is held by another program");
    if (searchKey) setSearchKey(true);
}

void PaletteWiring::setSearchKey(bool on) {
    if (!on) {
        registry_->unregisterKey(HotKey::search);
        appLog().info("hot key Ctrl+Alt+O released");
        return;
    }
    if (registry_->registerKey(HotKey::search, [this](uint32_t time) { hotKeyPressed(HotKey::search, time); }))
        appLog().info("hot key Ctrl+Alt+O registered");
    else
        appLog().info("the search hot key (Ctrl+Alt+O) is held by another program");
}

void PaletteWiring::hotKeyPressed(HotKey key, uint32_t eventTime) {
    appLog().info("hot key {}: {} the palette", pub(std::string(key == HotKey::search ? "Ctrl+Alt+O" : "Ctrl+Alt+F")),
                  pub(std::string(palette_.visible.get() ? "closing" : "opening")));
    if (!palette_.visible.get()) host_.openingFromKeyPress(eventTime);
    palette_.toggle();
}

void PaletteWiring::closePalette() { palette_.close(false); }

void PaletteWiring::askQuit() { palette_.askQuit(host_.trayAnchor()); }

void PaletteWiring::showQuitting() { pill_.showQuitting(); }

bool PaletteWiring::visible() const { return palette_.visible.get(); }

void PaletteWiring::open(const std::optional<ScreenRect>& anchor) { palette_.open(anchorOf(anchor)); }

void PaletteWiring::close(bool restoreFocus) { palette_.close(restoreFocus); }

}  // namespace tarvel::app
