// Port: the application's windows and questions as the shell and the model reach
// them. The program implements it over Qt (Tarveldrive/App/AppUi); each window's own
// code (tray panel, palette, pills, settings, onboarding) plugs in behind it, and
// until a window exists its call does the least that keeps the program usable.
// The file manager's two verbs arrive here too: they are the cloud actions' work.
//
// Main thread only. Calls never block on the network or the drive (an alert waits
// for the user, running the event loop meanwhile).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvel::app {

class Ui {
public:
    virtual ~Ui() = default;

    // ---- Windows
    // The settings window, at `pane` when given ("general", "clouds", ...).
    virtual void openSettings(const std::optional<std::string>& pane) = 0;
    virtual void showOnboarding() = 0;
    virtual bool onboardingOpen() const = 0;
    virtual bool settingsVisibleOrMinimised() const = 0;
    // The tray item's panel (shown once after the first launch).
    virtual void showPopover() = 0;
    // A later launch asked this copy to come forward: the front window shows and
    // takes the focus.
    virtual void bringForward() = 0;

    // ---- Quitting
    // The palette's quit question (work is pending).
    virtual void askQuit() = 0;
    virtual void closePalette() = 0;
    // The quitting pill, shown until the program ends.
    virtual void showQuitting() = 0;

    // ---- Messages
    // The shared error alert: the title and the text under it, run modally (it
    // returns once dismissed); nothing once the program has begun quitting.
    virtual void alert(const std::string& title, const std::string& text) = 0;

    // ---- The file manager's verbs
    // Copies share links of these files on the drive.
    virtual void copyShareLinks(const std::vector<std::filesystem::path>& files) = 0;
    // Adds files picked from a cloud into `folder`.
    virtual void addFromCloud(const std::filesystem::path& folder) = 0;
};

}  // namespace tarvel::app
