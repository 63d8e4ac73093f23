#include "Tarveldrive/App/AppUi.h"

#include "Tarveldrive/App/PaletteWiring.h"
#include "Tarveldrive/App/TrayHost.h"
#include "Tarveldrive/Model/Runtime/AppLog.h"


namespace tarvel::app {

AppUi::AppUi(AppActions& actions, ActionPrompts& prompts, std::function<bool()> launched)
    : actions_(actions), prompts_(prompts), launched_(std::move(launched)) {}

AppUi::~AppUi() = default;

void AppUi::wire(SettingsHost* settings, FileVerbs* verbs) {
    settings_ = settings;
    verbs_ = verbs;
}

QWidget* AppUi::settingsWindow() const { return settings_ ? settings_->window() : nullptr; }

void AppUi::openSettings(const std::optional<std::string>& pane) {
    if (!launched_() || !settings_) return;
    settings_->open(pane);
}

void AppUi::showWithoutFocus() {
    if (!settings_ || !launched_()) return;
    settings_->showWithoutFocus();
}

void AppUi::showOnboarding() {
    if (!onboarding_) {
        openSettings(std::nullopt);
        return;
    }
    if (launched_()) onboarding_->show();
}

bool AppUi::onboardingOpen() const { return onboarding_ && onboarding_->open(); }

bool AppUi::settingsVisibleOrMinimised() const { return settings_ && settings_->visibleOrMinimised(); }

void AppUi::showPopover() {
    if (tray_) tray_->showPopover();
}

void AppUi::bringForward() { openSettings(std::nullopt); }

void AppUi::askQuit() {
    if (palette_) return palette_->askQuit();
    openSettings(std::nullopt);
}

void AppUi::closePalette() {
    if (palette_) palette_->closePalette();
}

void AppUi::showQuitting() {
    // Under the tray icon when there is one (the tray hands it to the pill).
    if (tray_) return tray_->showQuitting();
    if (palette_) palette_->showQuitting();
}

void AppUi::alert(const std::string& title, const std::string& text) { prompts_.showError(title, text); }

void AppUi::copyShareLinks(const std::vector<std::filesystem::path>& files) {
    if (verbs_) verbs_->copyShareLinks(files);
}

void AppUi::addFromCloud(const std::filesystem::path& folder) {
    if (verbs_) verbs_->addFromCloud(folder);
}

}  // namespace tarvel::app
