#include "Tarveldrive/Model/Onboarding/SignInHelp.h"

#include <utility>

namespace tarvel::app {

SignInHelp::SignInHelp(MainQueue& queue, Program& program, std::function<void()> cancel)
    : queue_(queue), program_(program), cancel_(std::move(cancel)) {}

SignInHelp::~SignInHelp() {
    if (timer_) queue_.cancel(timer_);
}

void SignInHelp::appear() {
    // Again once the sign-in is in the browser: the row needs no delay then.
    if (program_.isPendingInBrowser()) {
        if (timer_) queue_.cancel(std::exchange(timer_, 0));
        shown.set(true);
        return;
    }
    if (timer_) return;
    timer_ = queue_.postAfter(revealDelay, [this] {
        timer_ = 0;
        shown.set(true);
    });
}

void SignInHelp::openInBrowser() {
    const std::optional<std::string> url = program_.continueInBrowser();
    if (url) {
        if (program_.openInBrowser(*url)) {
            openError.set("");
            address.set("");
            moved.set(true);
        } else {
            address.set(*url);
            openError.set("couldn't open a browser. copy this address into one:");
        }
    }
    program_.track("sign_in_browser_fallback", nlohmann::json::object());
}

void SignInHelp::cancel() {
    cancel_();
}

SignInHelp::Row SignInHelp::row() const {
    Row r;
    if (!program_.isPending()) {
        r.settingUp = true;
        r.visible = true;
        r.text = "setting up your drive…";
        return r;
    }
    // A failed open never reads as a sign-in waiting in the browser.
    const bool inBrowser = openError.get().empty() &&
                           (moved.get() || (program_.isPendingInBrowser()));
    r.visible = shown.get();
    r.text = inBrowser ? "finish signing in in your browser." : "no sign-in window?";
    r.button = inBrowser ? "open it again" : "open in browser";
    r.error = openError.get();
    r.addressToCopy = address.get();
    return r;
}

}  // namespace tarvel::app
