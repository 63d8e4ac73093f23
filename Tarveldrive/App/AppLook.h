// The application's look as the program sets it up: the font files shipped in the
// program's resource folder (<prefix>/share/tarveldrive/fonts beside <prefix>/bin;
// the desktop's own Inter and Material Icons need no registering, and no folder is
// not an error), the theme setting applied to every window, and the desktop's light
// or dark preference followed while the setting is "system".
// Main thread only; make it after the QApplication and keep it for its life.
// REQUIRES: both suites outlive the look.
#pragma once

#include "Tarveldrive/Model/Theme/ThemeSetting.h"
#include "Tarveldrive/Views/Theme/DesktopScheme.h"

#include <filesystem>

namespace tarvel::app {

class AppLook {
public:
    // `own`: the application's own defaults; `shared`: the shared settings suite.
    AppLook(const DefaultsSuite* own, DefaultsSuite* shared) : setting_(own, shared) {}

    // The resource folder's font files, registered for this process; how many.
    static int registerFonts();
    static std::filesystem::path fontFolder();

    // Applies the setting now and from then on whenever it is stored, and starts
    // following the desktop's preference.
    void apply();
    ThemeSetting& setting() { return setting_; }

private:
    ThemeSetting setting_;
    views::DesktopScheme scheme_;
};

}  // namespace tarvel::app
