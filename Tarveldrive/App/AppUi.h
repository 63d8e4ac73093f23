// The application's windows behind the Ui port. Each window's code plugs in here as
// it arrives (the tray panel, the palette and its pills, settings, onboarding); the
// settings window and the file manager's verbs run on the model once `wire` gave them
// (before that, windows stay closed and the verbs only come forward).
// Every window it makes carries the application-wide commands (AppActions).
// Main thread only.
#pragma once

#include "Tarveldrive/App/AppActions.h"
#include "Tarveldrive/App/FileVerbs.h"
#include "Tarveldrive/App/SettingsHost.h"
#include "Tarveldrive/Model/Ports/Ui.h"

#include <functional>
#include <memory>

namespace tarvel::app {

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

    // Shows the settings window without taking the focus: with no tray item yet, it
    // is the only sign that the program runs.
    void showWithoutFocus();
    // The settings window, when made.
    QWidget* settingsWindow() const;
    // The settings window's host and the verbs, made by the shell over its model.
    // REQUIRES: both outlive this object's use of them.
    void wire(SettingsHost* settings, FileVerbs* verbs);

private:
    AppActions& actions_;
    std::function<bool()> launched_;
    SettingsHost* settings_ = nullptr;
    FileVerbs* verbs_ = nullptr;
};

}  // namespace tarvel::app
