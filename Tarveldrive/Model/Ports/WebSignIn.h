// The pending web sign-in as a connect and the sign-in help reach it: whether one
// waits and where, moving it to the browser, and the default browser itself. The
// program implements it whole over the core's sign-in; the tests' fakes implement
// the same interface. Main queue only, except where a call says background.
#pragma once

#include <optional>
#include <string>

namespace tarvel::app {

class WebSignIn {
public:
    virtual ~WebSignIn() = default;
    // A web sign-in waits for its answer.
    virtual bool isPending() = 0;
    // It waits in the browser rather than in a sign-in window.
    virtual bool isPendingInBrowser() = 0;
    // Moves the pending sign-in to the browser; its address, none when nothing is
    // pending.
    virtual std::optional<std::string> continueInBrowser() = 0;
    // Opens an address in the default browser; false when nothing could open it.
    // Called on background too.
    virtual bool openInBrowser(const std::string& url) = 0;
};

}  // namespace tarvel::app
