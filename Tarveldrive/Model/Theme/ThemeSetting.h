// The appearance setting: "light", "night" or "system" under the key "theme". It is
// written only to the shared settings suite; when read, the application's own
// defaults are asked first and win when they hold a text (the application never
// writes the key there itself). "dark" is an older name of "night"; any other text
// is read back unchanged and drawn light.
//
// `apply` is the toolkit's side: it receives what the whole application should look
// like. Not thread-safe: main thread.
#pragma once

#include "Platform/DefaultsSuite.h"
#include "Tarveldrive/Model/Theme/ThemeColour.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarvel::app {

// What the application is told to look like.
enum class AppearanceChoice { light, night, system };

class ThemeSetting {
public:
    static constexpr const char* key = "theme";

    // `own`: the application's own defaults; `shared`: the shared suite, none when
    // the installation has no shared suite. Both must outlive the setting.
    ThemeSetting(const DefaultsSuite* own, DefaultsSuite* shared) : own_(own), shared_(shared) {}

    // The setting as read: own defaults first, then the shared suite, else "light".
    std::string currentTheme() const;
    // Stores the value in the shared suite (when there is one) and applies the
    // theme in every case. A suite that cannot be written is logged, not thrown.
    void setTheme(const std::string& value);
    // Tells `apply` the choice that the setting as read gives.
    void applyTheme() const;

    // "night" → night; "system" → system; anything else (case matters) → light.
    static AppearanceChoice choiceFor(std::string_view theme);

    std::function<void(AppearanceChoice)> apply;

private:
    const DefaultsSuite* own_;
    DefaultsSuite* shared_;
};

// The appearance drawn for a choice; `systemDark` is the desktop's preference, none
// when it has none (drawn light).
constexpr Appearance drawingAppearance(AppearanceChoice choice, std::optional<bool> systemDark) {
    switch (choice) {
        case AppearanceChoice::night: return Appearance::night;
        case AppearanceChoice::system: return systemDark.value_or(false) ? Appearance::night : Appearance::light;
        case AppearanceChoice::light: break;
    }
    return Appearance::light;
}

// The panel the tray icon sits on: as the desktop's colour scheme says, and dark when
// it says nothing, as most panels are (the icon is then drawn light).
constexpr Appearance trayPanelAppearance(std::optional<bool> desktopDark) {
    return desktopDark.value_or(true) ? Appearance::night : Appearance::light;
}

}  // namespace tarvel::app
