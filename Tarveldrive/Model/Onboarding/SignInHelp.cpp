#include "Tarveldrive/Model/Onboarding/SignInHelp.h"

#include <utility>

namespace tarvel::app {

SignInHelp::SignInHelp(Parts parts) : parts_(std::move(parts)) {}

SignInHelp::~SignInHelp() {
    if (timer_) parts_.queue->cancel(timer_);
}

void SignInHelp::appear() {
    // Again once the sign-in is in the browser: the row needs no delay then.
    if (parts_.isPendingInBrowser && parts_.isPendingInBrowser()) {
        if (timer_) parts_.queue->cancel(std::exchange(timer_, 0));
        shown.set(true);
        return;
    }
    if (timer_) return;
    timer_ = parts_.queue->postAfter(revealDelay, [this] {
        timer_ = 0;
        shown.set(true);
    });
}

void SignInHelp::openInBrowser() {
    const auto url = parts_.continueInBrowser ? parts_.continueInBrowser() : std::nullopt;
    if (url) {
        if (parts_.openInBrowser && parts_.openInBrowser(*url)) {
            openError.set("");
            address.set("");
            moved.set(true);
        } else {
            address.set(*url);
            openError.set("couldn't open a browser. copy this address into one:");
        }
    }
    if (parts_.track) parts_.track("sign_in_browser_fallback", nlohmann::json::object());
}

void SignInHelp::cancel() {
    if (parts_.cancel) parts_.cancel();
}

SignInHelp::Row SignInHelp::row() const {
    Row r;
    if (!(parts_.isPending && parts_.isPending())) {
        r.settingUp = true;
        r.visible = true;
        r.text = "setting up your drive…";
        return r;
    }
    // A failed open never reads as a sign-in waiting in the browser.
    const bool inBrowser = openError.get().empty() &&
                           (moved.get() || (parts_.isPendingInBrowser && parts_.isPendingInBrowser()));
    r.visible = shown.get();
    r.text = inBrowser ? "finish signing in in your browser." : "no sign-in window?";
    r.button = inBrowser ? "open it again" : "open in browser";
    r.error = openError.get();
    r.addressToCopy = address.get();
    return r;
}

}  // namespace tarvel::app
