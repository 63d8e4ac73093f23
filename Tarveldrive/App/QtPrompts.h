// The user's actions' questions and alerts as Qt message boxes, each run modally over
// the whole application: errors and plain alerts return once dismissed; a
// confirmation answers the button chosen (Return presses the question's return
// button, Escape and closing answer "none chosen"). Every box carries the
// application-wide commands. No alert is shown once the program has begun quitting.
// Main thread only. REQUIRES: the actions outlive this object.
#pragma once

#include "Tarveldrive/App/AppActions.h"
#include "Tarveldrive/Model/Actions/ActionPrompts.h"

#include <memory>
#include <optional>
#include <string>

class QMessageBox;
class QWidget;

namespace tarvel::app {

class QtPrompts final : public ActionPrompts {
public:
    // The program's side: whether it has begun quitting, and its settings window.
    class Program {
    public:
        virtual ~Program() = default;
        virtual bool quitting() = 0;
        virtual void openSettings(const std::optional<std::string>& pane) = 0;
    };
    // REQUIRES: `program` outlives this object.
    QtPrompts(AppActions& actions, Program& program) : actions_(actions), program_(program) {}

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
    void run(std::unique_ptr<QMessageBox> box);

    AppActions& actions_;
    Program& program_;
};

}  // namespace tarvel::app
