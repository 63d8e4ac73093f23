// The application's windows behind the Ui port. Each window's code plugs in here as
// it arrives (the tray panel, the palette and its pills, settings, onboarding); the
// settings window and the file manager's verbs run on the model once `wire` gave them
// (before that, windows stay closed and the verbs only come forward).
// Every window it makes carries the application-wide commands (AppActions); its alerts
// are the prompts' shared error alert.
// Main thread only. REQUIRES: the actions and the prompts outlive it.
#pragma once

#include "Tarveldrive/App/AppActions.h"
#include "Tarveldrive/App/FileVerbs.h"
#include "Tarveldrive/App/OnboardingHost.h"
#include "Tarveldrive/App/SettingsHost.h"
#include "Tarveldrive/Model/Actions/ActionPrompts.h"
#include "Tarveldrive/Model/Ports/Ui.h"

#include <functional>
#include <memory>

namespace tarvel::app {

class PaletteWiring;
class TrayHost;

class AppUi final : public Ui {
public:
    // `launched`: start-up has begun (before it, windows stay closed).
    AppUi(AppActions& actions, ActionPrompts& prompts, std::function<bool()> launched);
    ~AppUi() override;

    void openSettings(const std::optional<std::string>& pane) override;
    void showOnboarding() override;
    bool onboardingOpen() const override;
    bool settingsVisibleOrMinimised() const override;
    void showPopover() override;
    void bringForward() override;
    void askQuit() override;
    void closePalette() override;
    void showQuitting() override;
    void alert(const std::string& title, const std::string& text) override;
    void copyShareLinks(const std::vector<std::filesystem::path>& files) override;
    void addFromCloud(const std::filesystem::path& folder) override;

    // Shows the settings window without taking the focus: with no tray item yet, it
    // is the only sign that the program runs.
    void showWithoutFocus();
    // Where the onboarding opens; none: the settings window stands in.
    void setOnboarding(OnboardingHost* onboarding) { onboarding_ = onboarding; }
    // The settings window, when made.
    QWidget* settingsWindow() const;
    // The settings window's host and the verbs, made by the shell over its model.
    // REQUIRES: both outlive this object's use of them.
    void wire(SettingsHost* settings, FileVerbs* verbs);
    // The tray, once made: the popover and the quitting pill open under its icon.
    void setTray(TrayHost* tray) { tray_ = tray; }
    // The palette and its pills, once start-up made them (they outlive their use here).
    void usePalette(PaletteWiring* palette) { palette_ = palette; }

private:
    AppActions& actions_;
    ActionPrompts& prompts_;
    std::function<bool()> launched_;
    SettingsHost* settings_ = nullptr;
    FileVerbs* verbs_ = nullptr;
    TrayHost* tray_ = nullptr;
    PaletteWiring* palette_ = nullptr;
    OnboardingHost* onboarding_ = nullptr;
};

}  // namespace tarvel::app
