#include "Tarveldrive/App/AppUi.h"

#include "Tarveldrive/Model/Runtime/AppLog.h"

#include <QMessageBox>

namespace tarvel::app {

AppUi::AppUi(AppActions& actions, std::function<bool()> launched)
    : actions_(actions), launched_(std::move(launched)) {}

AppUi::~AppUi() = default;

void AppUi::wire(SettingsHost* settings, FileVerbs* verbs) {
    settings_ = settings;
    verbs_ = verbs;
}

QWidget* AppUi::settingsWindow() const { return settings_ ? settings_->window() : nullptr; }

void AppUi::openSettings(const std::optional<std::string>& pane) {
    if (!launched_() || !settings_) return;
    settings_->open(pane);
}

void AppUi::showWithoutFocus() {
    if (!settings_ || !launched_()) return;
    settings_->showWithoutFocus();
}

void AppUi::showOnboarding() { openSettings(std::nullopt); }

bool AppUi::onboardingOpen() const { return false; }

bool AppUi::settingsVisibleOrMinimised() const { return settings_ && settings_->visibleOrMinimised(); }

void AppUi::showPopover() {}

void AppUi::bringForward() { openSettings(std::nullopt); }

void AppUi::askQuit() { openSettings(std::nullopt); }

void AppUi::closePalette() {}

void AppUi::showQuitting() {}

void AppUi::alert(const std::string& title, const std::string& text) {
    auto* box = new QMessageBox(QMessageBox::Information, QString::fromStdString(title), QString::fromStdString(text),
                                QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    actions_.attach(box);
    box->open();
}

void AppUi::copyShareLinks(const std::vector<std::filesystem::path>& files) {
    if (verbs_) verbs_->copyShareLinks(files);
}

void AppUi::addFromCloud(const std::filesystem::path& folder) {
    if (verbs_) verbs_->addFromCloud(folder);
}

}  // namespace tarvel::app
