// The user's actions' questions and alerts as Qt message boxes: errors and plain
// alerts open without blocking the caller; a confirmation runs modally and answers
// the button chosen (Return presses the question's return button, Escape and closing
// answer "none chosen"). Every box carries the application-wide commands. Nothing is
// shown once the program has begun quitting.
// Main thread only. REQUIRES: the actions outlive this object.
#pragma once

#include "Tarveldrive/App/AppActions.h"
#include "Tarveldrive/Model/Actions/ActionPrompts.h"

#include <functional>
#include <optional>
#include <string>

class QMessageBox;
class QWidget;

namespace tarvel::app {

class QtPrompts final : public ActionPrompts {
public:
    struct Hooks {
        std::function<bool()> quitting;
        std::function<void(const std::optional<std::string>& pane)> openSettings;
    };
    QtPrompts(AppActions& actions, Hooks hooks) : actions_(actions), hooks_(std::move(hooks)) {}

    void showError(const std::string& title, const std::string& message) override;
    void showAlert(const std::string& message) override;
    size_t confirm(const Confirmation& question) override;
    void openSettings(const std::string& pane) override;

    // The box a confirmation shows (its buttons in order; the return button is the
    // default one). Exposed for tests.
    static QMessageBox* confirmationBox(const Confirmation& question);
    // Asks `question` modally over `parent` (none: on its own) and answers the button
    // chosen, or the number of buttons when none was.
    static size_t ask(const Confirmation& question, QWidget* parent, const AppActions* actions = nullptr);

private:
    bool quitting() const { return hooks_.quitting && hooks_.quitting(); }
    void open(QMessageBox* box);

    AppActions& actions_;
    Hooks hooks_;
};

}  // namespace tarvel::app
