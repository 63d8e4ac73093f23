/*
 * Offers each URL first to the web sign-in and, if it is not taken there, to the pending Dropbox
 * pick.
 */
#include "Tarveldrive/Model/Shell/UrlRouter.h"

#include "TarvelCore/CloudAccess/OAuth.h"
#include "TarvelCore/Dropbox/DropboxAdd.h"

namespace tarvel::app {


size_t UrlRouter::handleURLs(const std::vector<std::string>& urls) {
    size_t taken = 0;
    for (const auto& url : urls) {
        if (OAuth::handleCallback(url)) {
            ++taken;
            continue;
        }
        if (!pending_) continue;
        if (auto ids = DropboxAdd::picked(url, pending_->state)) {
            // Moved out first because the reset destroys its holder; the completion may then set a
            // new pending pick while it runs.
            auto completion = std::move(pending_->completion);
            pending_.reset();
            ++taken;
            if (completion) completion(std::move(*ids));
        }
    }
    if (taken > 0) program_.bringWindowsFront();
    return taken;
}

}  // namespace tarvel::app
