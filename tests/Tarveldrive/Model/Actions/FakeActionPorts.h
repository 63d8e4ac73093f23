// Recording stand-ins for the windows and the desktop the actions talk to.
#pragma once

#include "Tarveldrive/Model/Actions/ActionPrompts.h"
#include "Tarveldrive/Model/Actions/CloudConnect.h"
#include "Tarveldrive/Model/Ports/Desktop.h"
#include "Tarveldrive/Model/Ports/WebSignIn.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvel::app::testing {

class FakePrompts final : public ActionPrompts {
public:
    std::vector<std::pair<std::string, std::string>> errors;  // title, message
    std::vector<std::string> alerts;
    std::vector<Confirmation> questions;
    std::vector<std::string> settingsPanes;
    // The button the user presses; `returnButton` stands for pressing Return.
    std::optional<size_t> answer;

    void showError(const std::string& title, const std::string& message) override {
        errors.emplace_back(title, message);
    }
    void showAlert(const std::string& message) override { alerts.push_back(message); }
    size_t confirm(const Confirmation& question) override {
        questions.push_back(question);
        return answer ? *answer : question.returnButton;
    }
    void openSettings(const std::string& pane) override { settingsPanes.push_back(pane); }
};

class FakeDesktop final : public Desktop {
public:
    std::vector<std::string> urls;
    std::vector<std::filesystem::path> opened;
    std::vector<std::vector<std::filesystem::path>> revealed;
    std::vector<std::string> clipboard;
    std::vector<std::string> sounds;

    bool openUrl(const std::string& url) override {
        urls.push_back(url);
        return true;
    }
    bool openPath(const std::filesystem::path& path) override {
        opened.push_back(path);
        return true;
    }
    bool reveal(const std::vector<std::filesystem::path>& paths) override {
        revealed.push_back(paths);
        return true;
    }
    void copyText(const std::string& text) override { clipboard.push_back(text); }
    void playSound(const std::string& name) override { sounds.push_back(name); }
};

// Windows that ask nothing: no name is chosen, nothing comes forward.
class QuietWindows final : public ConnectWindows {
public:
    int fronts = 0;
    void bringWindowsFront() override { ++fronts; }
    std::optional<std::string> askName(const NamePrompt&) override { return std::nullopt; }
    bool quitting() override { return false; }
};

// No web sign-in waits, and no browser opens.
class NoWebSignIn final : public WebSignIn {
public:
    std::vector<std::string> opened;
    bool isPending() override { return false; }
    bool isPendingInBrowser() override { return false; }
    std::optional<std::string> continueInBrowser() override { return std::nullopt; }
    bool openInBrowser(const std::string& url) override {
        opened.push_back(url);
        return false;
    }
};

}  // namespace tarvel::app::testing
