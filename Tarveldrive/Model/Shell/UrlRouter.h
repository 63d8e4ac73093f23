// Routes the "tarveldrive:" URLs the running copy receives: a sign-in redirect goes to
// the waiting web sign-in, a Dropbox add-page callback to the waiting pick; anything
// else is dropped without a message. When at least one URL was taken, the windows
// come to the front once.
//
// The pending pick is cleared before its completion runs, so a second callback for
// the same pick finds nothing. Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarvel::app {

class UrlRouter {
public:
    struct PendingPick {
        std::string state;
        std::function<void(std::vector<std::string> ids)> completion;
    };
    struct Hooks {
        std::function<bool(const std::string& url)> signInCallback;  // OAuth::handleCallback
        // The picked ids when `url` is the add page's callback for `state`.
        std::function<std::optional<std::vector<std::string>>(const std::string& url, const std::string& state)>
            picked;                                                  // DropboxAdd::picked
        std::function<void()> bringWindowsFront;
    };

    explicit UrlRouter(Hooks hooks);
    // Hooks of the core: the process's web sign-in and the Dropbox add page.
    static Hooks coreHooks(std::function<void()> bringWindowsFront);

    // Makes `pick` the pending pick (replacing one), or clears it.
    void setPendingPick(std::optional<PendingPick> pick) { pending_ = std::move(pick); }
    bool pickPending() const { return pending_.has_value(); }

    // Routes the URLs in order; returns how many were taken.
    size_t handleURLs(const std::vector<std::string>& urls);

private:
    Hooks hooks_;
    std::optional<PendingPick> pending_;
};

}  // namespace tarvel::app
