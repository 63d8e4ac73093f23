// The application's windows behind the Ui port. Each window's code plugs in here as
// it arrives (the tray panel, the palette and its pills, settings, onboarding); until
// then a placeholder stands in for the settings window, questions go straight to
// their default answer, and the file manager's verbs say they are not available yet.
// Every window it makes carries the application-wide commands (AppActions).
// Main thread only.
#pragma once

#include "Tarveldrive/App/AppActions.h"
#include "Tarveldrive/App/OnboardingHost.h"
#include "Tarveldrive/App/PlaceholderWindow.h"
#include "Tarveldrive/Model/Ports/Ui.h"

#include <functional>
#include <memory>

namespace tarvel::app {

class PaletteWiring;
class TrayHost;

class AppUi final : public Ui {
public:
    // `launched`: start-up has begun (before it, windows stay closed).
    AppUi(AppActions& actions, std::function<bool()> launched);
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

    // Shows the settings window (or its stand-in) without taking the focus: with no
    // tray item yet, it is the only sign that the program runs.
    void showWithoutFocus();
    // Where the onboarding opens; none: the settings window stands in.
    void setOnboarding(OnboardingHost* onboarding) { onboarding_ = onboarding; }
    // The settings window (or its stand-in), when made.
    QWidget* settingsWindow() const { return settings_.get(); }
    // The tray, once made: the popover and the quitting pill open under its icon.
    void setTray(TrayHost* tray) { tray_ = tray; }
    // The palette and its pills, once start-up made them (they outlive their use here).
    void usePalette(PaletteWiring* palette) { palette_ = palette; }

private:
    AppActions& actions_;
    std::function<bool()> launched_;
    std::unique_ptr<PlaceholderWindow> settings_;
    TrayHost* tray_ = nullptr;
    PaletteWiring* palette_ = nullptr;
    OnboardingHost* onboarding_ = nullptr;
};

}  // namespace tarvel::app
