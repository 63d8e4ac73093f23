// What the user's actions need of the windows: an error alert, a plain alert, a
// confirmation and the settings window. The application's Ui implements it; tests
// record the calls. Main thread only.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarvel::app {

// A modal question: the buttons in order; `returnButton` is the one Return presses.
struct Confirmation {
    std::string message;
    std::string informative;
    std::vector<std::string> buttons;
    size_t returnButton = 0;
};

class ActionPrompts {
public:
    virtual ~ActionPrompts() = default;
    // An error alert with a title and the readable reason, run modally: it returns
    // once the user has dismissed it. Shows nothing once the application has begun
    // quitting.
    virtual void showError(const std::string& title, const std::string& message) = 0;
    // A plain alert: the message, no informative text, the application brought to the
    // front, run modally as showError. Shows nothing once the application has begun
    // quitting.
    virtual void showAlert(const std::string& message) = 0;
    // Brings the application to the front, runs the question modally and answers the
    // index of the chosen button (any other way of closing it answers `buttons.size()`).
    virtual size_t confirm(const Confirmation& question) = 0;
    // Opens the settings window on `pane` ("general", ...).
    virtual void openSettings(const std::string& pane) = 0;
};

}  // namespace tarvel::app
