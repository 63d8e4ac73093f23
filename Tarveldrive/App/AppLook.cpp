#include "Tarveldrive/App/AppLook.h"

#include "Tarveldrive/App/AppResources.h"
#include "Tarveldrive/Model/Runtime/AppLog.h"
#include "Tarveldrive/Views/Theme/Fonts.h"
#include "Tarveldrive/Views/Theme/Theme.h"

namespace tarvel::app {

std::filesystem::path AppLook::fontFolder() {
    return resourceFolder() / "fonts";
}

int AppLook::registerFonts() {
    const int registered = views::registerFonts(fontFolder());
    appLog().info("registered {} font files", pub(registered));
    return registered;
}

void AppLook::apply() {
    // The preference first, so "system" draws the desktop's choice from the start.
    scheme_.start();
    views::Theme::shared().follow(setting_);
    appLog().info("theme {}", pub(setting_.currentTheme()));
}

}  // namespace tarvel::app
