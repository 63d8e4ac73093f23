// The program's settings window over a real model in a temporary home (offscreen,
// HOME included: the model mounts the drive under it, so tests running side by side
// never share a mount point, nor use the user's):
// the application, the model host, the prompts and the settings window made as the
// program makes them, and torn down in the program's order. Tests that add hosts
// around the window make them after makeSettings() and drop them in the hooks.
#pragma once

#include "../Model/Settings/RecordingConnects.h"
#include "Tarveldrive/App/AppActions.h"
#include "Tarveldrive/App/ModelHost.h"
#include "Tarveldrive/App/QtPrompts.h"
#include "Tarveldrive/App/SettingsHost.h"
#include "Tarveldrive/App/TutorialHost.h"
#include "Tarveldrive/Desktop/Autostart/XdgAutostart.h"
#include "Tarveldrive/Desktop/Qt/QtDesktop.h"
#include "../RecordingSounds.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QWidget>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace tarvel::app {

class SettingsWindowHarness : public tarvel::testing::TempHome {
protected:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        TempHome::SetUp();
        if (const char* h = std::getenv("HOME")) savedHome_ = h;
        ::setenv("HOME", home().c_str(), 1);
    }
    // Makes the application and the settings window (not shown yet), its connect
    // actions recorded.
    void makeSettings() {
        makeApp();
        makeWindow(recordedConnects);
    }
    // The application, the model host and the prompts.
    void makeApp() {
        qt = std::make_unique<QApplication>(argc, argv);
        program.harness = this;
        actions = std::make_unique<AppActions>();
        host = std::make_unique<ModelHost>(program);
        loginItem = std::make_unique<XdgAutostart>("/usr/bin/tarveldrive", home() / "autostart");
        prompts = std::make_unique<QtPrompts>(*actions, program);
    }
    // Then the settings window over `connects`.
    void makeWindow(SettingsConnects& connects) {
        settings = std::make_unique<SettingsHost>(SettingsHost::Parts{
            host.get(), actions.get(), loginItem.get(), &desktop, prompts.get(), &program, &connects});
    }
    void TearDown() override {
        beforeSettingsGo();
        settings.reset();
        beforeModelGoes();
        // The job loop mounts the drive once a cloud is ready: never leave it mounted,
        // nor let a remount under way mount it again after the check.
        if (host) host->stopWork();
        if (host && host->isMounted()) host->drive()->mount.unmountDrive(true);
        host.reset();
        afterModelWent();
        prompts.reset();
        actions.reset();
        qt.reset();
        if (savedHome_) ::setenv("HOME", savedHome_->c_str(), 1);
        else ::unsetenv("HOME");
        TempHome::TearDown();
    }
    // The hosts a test adds go at these points of the teardown.
    virtual void beforeSettingsGo() {}
    virtual void beforeModelGoes() {}
    virtual void afterModelWent() {}

    // Runs what the model queued and what Qt posted, a few rounds.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            host->queue().drain();
            QApplication::processEvents();
        }
    }
    // A visible top-level window by object name.
    static QWidget* topLevel(const char* name) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String(name) && w->isVisible()) return w;
        return nullptr;
    }

    int argc = 1;
    char name[5] = "test";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QApplication> qt;
    std::unique_ptr<AppActions> actions;
    tarvel::testing::RecordingSounds sounds;
    QtDesktop desktop{sounds, QStringLiteral("true")};
    std::unique_ptr<ModelHost> host;
    std::unique_ptr<XdgAutostart> loginItem;
    std::unique_ptr<QtPrompts> prompts;
    std::unique_ptr<SettingsHost> settings;
    // The program's side: the lessons of `tutorial` when a test makes one, the
    // settings window the prompts ask for when `settingsOnAsk`, the rest recorded.
    struct Program final : SettingsProgram, ModelHost::Program, QtPrompts::Program {
        TutorialHost* tutorial = nullptr;
        SettingsWindowHarness* harness = nullptr;
        bool settingsOnAsk = false;
        std::vector<std::string> calls;
        std::vector<std::string> events;
        std::vector<std::string> notifications;
        std::vector<std::string> settingsAsked;
        void track(const std::string& event, const nlohmann::json&) override { events.push_back(event); }
        void trackDailyActive() override { events.push_back("daily_active"); }
        void startUpdater() override {}
        void registerLoginItem() override { calls.push_back("registerLoginItem"); }
        void notifyDesktop(const std::string& title, const std::string& text) override {
            notifications.push_back(title + ": " + text);
        }
        void showPopover() override { calls.push_back("showPopover"); }
        bool quitting() override { return false; }
        void openSettings(const std::optional<std::string>& pane) override {
            settingsAsked.push_back(pane.value_or(""));
            if (settingsOnAsk && harness->settings) harness->settings->open(pane);
        }
        std::string themeValue = "light";
        void replayTour() override { calls.push_back("replayTour"); }
        void showGuide() override { calls.push_back("showGuide"); }
        bool updaterInstalling() override { return false; }
        std::vector<LessonOffer> lessons() override { return tutorial ? tutorial->lessons() : std::vector<LessonOffer>{}; }
        void startLesson(const std::string& id) override {
            if (tutorial) tutorial->startLesson(id);
        }
        std::string theme() override { return themeValue; }
        void setTheme(const std::string& theme) override { themeValue = theme; }
        void setSearchHotkey(bool on) override { calls.push_back(std::string("searchHotkey ") + (on ? "on" : "off")); }
        bool paletteShown() override { return false; }
        Subscription watchPalette(std::function<void()>) override { return Subscription(); }
    } program;
    // The settings window's connect actions where no test makes them real: recorded.
    RecordingConnects recordedConnects;

private:
    std::optional<std::string> savedHome_;
};

}  // namespace tarvel::app
