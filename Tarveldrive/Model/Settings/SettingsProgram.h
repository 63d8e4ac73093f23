// What the settings window asks of the running program beyond the model's data: the
// help pane's tour and lessons, the readiness guide a failed turn-on opens, the
// preferences that take effect at once (the theme, the search hot key), and whether
// the palette is on screen (the cat demo waits for it). The program
// implements all of it; the tests' fakes implement the same interface.
// Main queue only.
#pragma once

#include "Tarveldrive/Model/Ports/LessonOffer.h"
#include "Tarveldrive/Model/Runtime/Observed.h"

#include <functional>
#include <string>
#include <vector>

namespace tarvel::app {

class SettingsProgram {
public:
    virtual ~SettingsProgram() = default;
    // The onboarding from its first page.
    virtual void replayTour() = 0;
    // The FUSE readiness guide.
    virtual void showGuide() = 0;
    // An update is being installed (a failed turn-on then opens no guide).
    virtual bool updaterInstalling() = 0;
    // The lessons that make sense now, and starting one by its id.
    virtual std::vector<LessonOffer> lessons() = 0;
    virtual void startLesson(const std::string& id) = 0;
    // The theme setting as read ("light", "night", "system" or what it holds).
    virtual std::string theme() = 0;
    // Stores the theme and applies it to every window now.
    virtual void setTheme(const std::string& theme) = 0;
    // Stores whether Ctrl+Alt+O opens the palette too, and takes or gives up the key now.
    virtual void setSearchHotkey(bool on) = 0;
    // Whether the palette is on screen, and hearing it come and go until the answer
    // is let go.
    virtual bool paletteShown() = 0;
    virtual Subscription watchPalette(std::function<void()> changed) = 0;
};

}  // namespace tarvel::app
