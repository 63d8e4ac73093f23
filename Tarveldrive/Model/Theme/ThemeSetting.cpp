#include "Tarveldrive/Model/Theme/ThemeSetting.h"

#include "Tarveldrive/Model/Runtime/AppLog.h"

namespace tarvel::app {

std::string ThemeSetting::currentTheme() const {
    std::optional<std::string> text;
    if (own_) text = own_->string(key);
    if (!text && shared_) text = shared_->string(key);
    if (!text) return "light";
    if (*text == "dark") return "night";
    return *text;
}

void ThemeSetting::setTheme(const std::string& value) {
    if (shared_) {
        try {
            shared_->set(key, value);
        } catch (const std::exception& e) {
            appLog().error("the theme setting could not be stored: {}", pub(e.what()));
        }
    }
    applyTheme();
}

void ThemeSetting::applyTheme() const {
    if (apply) apply(choiceFor(currentTheme()));
}

AppearanceChoice ThemeSetting::choiceFor(std::string_view theme) {
    if (theme == "night") return AppearanceChoice::night;
    if (theme == "system") return AppearanceChoice::system;
    return AppearanceChoice::light;
}

}  // namespace tarvel::app
