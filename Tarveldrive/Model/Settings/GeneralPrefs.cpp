#include "Tarveldrive/Model/Settings/GeneralPrefs.h"

#include "Tarveldrive/Model/Onboarding/ReadableError.h"

#include <exception>

namespace tarvel::app {

GeneralPrefs::GeneralPrefs(LoginItem& loginItem, Defaults defaults,
                           std::function<void(const std::string&, const std::string&)> showError)
    : loginItem_(loginItem), defaults_(std::move(defaults)), showError_(std::move(showError)) {
    launchAtLogin.set(loginItem_.enabled());
    shareStats.set(!defaults_.boolean(analyticsOffKey));
}

void GeneralPrefs::setLaunchAtLogin(bool on) {
    if (on == launchAtLogin.get()) return;
    launchAtLogin.set(on);
    try {
        loginItem_.setEnabled(on);
    } catch (const std::exception& e) {
        if (showError_) showError_("couldn't change login items", readable(e));
        launchAtLogin.set(loginItem_.enabled());
    }
}

void GeneralPrefs::setShareStats(bool on) {
    if (on == shareStats.get()) return;
    shareStats.set(on);
    defaults_.set(analyticsOffKey, !on);
}

}  // namespace tarvel::app
