#include "Tarveldrive/App/AppLook.h"

#include "Tarveldrive/Model/Runtime/AppLog.h"
#include "Tarveldrive/Views/Theme/Fonts.h"
#include "Tarveldrive/Views/Theme/Theme.h"

#include <QCoreApplication>

namespace tarvel::app {

std::filesystem::path AppLook::fontFolder() {
    const std::filesystem::path bin = QCoreApplication::applicationDirPath().toStdString();
    return bin.parent_path() / "share" / "tarveldrive" / "fonts";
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
