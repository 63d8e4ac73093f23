// The one-line help under a cloud being connected: while its web sign-in is pending
// it offers, after 12 s (at once when the sign-in is already in the browser), to
// continue the sign-in in the browser; once the sign-in finished it says the drive is
// being set up. Both forms carry "cancel".
//
// When no program can open the sign-in address, the row does not claim the sign-in
// moved to the browser: it shows an error and the address to copy instead.
//
// Confined to the main queue. Destroying it stops its timer. REQUIRES: the queue and
// the program outlive the row.
#pragma once

#include "Tarveldrive/Model/Ports/WebSignIn.h"
#include "Tarveldrive/Model/Runtime/MainQueue.h"
#include "Tarveldrive/Model/Runtime/Observed.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

namespace tarvel::app {

class SignInHelp {
public:
    static constexpr Duration revealDelay = std::chrono::seconds(12);

    // What the row reaches: the pending sign-in, the browser and the analytics. The
    // program implements it whole; the tests' fakes implement the same interface.
    class Program : public WebSignIn {
    public:
        virtual void track(const std::string& event, const nlohmann::json& properties) = 0;
    };

    // What the row shows now.
    struct Row {
        bool settingUp = false;      // the spinner form
        bool visible = false;        // the pending form is drawn at full opacity
        std::string text;
        std::string button;          // the browser button; empty in the set-up form
        std::string error;           // the browser could not be opened
        std::string addressToCopy;   // with error: the sign-in address
        friend bool operator==(const Row&, const Row&) = default;
    };

    // `cancel`: what "cancel" stops (the sign-in or set-up in progress).
    SignInHelp(MainQueue& queue, Program& program, std::function<void()> cancel);
    ~SignInHelp();
    SignInHelp(const SignInHelp&) = delete;
    SignInHelp& operator=(const SignInHelp&) = delete;

    Observed<bool> shown{false};
    Observed<bool> moved{false};
    Observed<std::string> openError;
    Observed<std::string> address;

    // The row appeared: reveal at once when the sign-in is in the browser already,
    // else after revealDelay. Called again when the sign-in moves to the browser, it
    // reveals the row then.
    void appear();
    // The "open in browser" / "open it again" button.
    void openInBrowser();
    void cancel();

    // The row for the current sign-in state.
    Row row() const;

private:
    MainQueue& queue_;
    Program& program_;
    std::function<void()> cancel_;
    MainQueue::TimerId timer_ = 0;
};

}  // namespace tarvel::app
