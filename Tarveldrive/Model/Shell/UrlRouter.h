// Routes the "tarveldrive:" URLs the running copy receives: a sign-in redirect goes to
// the waiting web sign-in, a Dropbox add-page callback to the waiting pick; anything
// else is dropped without a message. When at least one URL was taken, the windows
// come to the front once.
//
// The pending pick is cleared before its completion runs, so a second callback for
// the same pick finds nothing. Main thread only. REQUIRES: the program outlives the
// router.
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
    // The program's side: its windows brought to the front.
    class Program {
    public:
        virtual ~Program() = default;
        virtual void bringWindowsFront() = 0;
    };

    // Over the core's web sign-in and Dropbox add page.
    explicit UrlRouter(Program& program) : program_(program) {}

    // Makes `pick` the pending pick (replacing one), or clears it.
    void setPendingPick(std::optional<PendingPick> pick) { pending_ = std::move(pick); }
    bool pickPending() const { return pending_.has_value(); }

    // Routes the URLs in order; returns how many were taken.
    size_t handleURLs(const std::vector<std::string>& urls);

private:
    Program& program_;
    std::optional<PendingPick> pending_;
};

}  // namespace tarvel::app
