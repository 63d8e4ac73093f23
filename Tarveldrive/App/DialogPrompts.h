// ActionPrompts over the toolkit's message boxes: errors and plain alerts open
// without blocking the caller (nothing answers them), a confirmation runs modally
// because its caller waits for the answer, and the settings window is the Ui's.
// Once the program has begun quitting, errors and alerts stay quiet.
// Main thread only. REQUIRES: `ui` outlives the prompts.
#pragma once

#include "Tarveldrive/App/AppActions.h"
#include "Tarveldrive/Model/Actions/ActionPrompts.h"
#include "Tarveldrive/Model/Ports/Ui.h"

#include <functional>

namespace tarvel::app {

class DialogPrompts final : public ActionPrompts {
public:
    DialogPrompts(Ui& ui, const AppActions& actions, std::function<bool()> quitting)
        : ui_(ui), actions_(actions), quitting_(std::move(quitting)) {}

    void showError(const std::string& title, const std::string& message) override;
    void showAlert(const std::string& message) override;
    size_t confirm(const Confirmation& question) override;
    void openSettings(const std::string& pane) override { ui_.openSettings(pane); }

private:
    Ui& ui_;
    const AppActions& actions_;
    std::function<bool()> quitting_;
};

}  // namespace tarvel::app
