#include "Tarveldrive/Model/Shell/UrlRouter.h"

#include "TarvelCore/CloudAccess/OAuth.h"
#include "TarvelCore/Dropbox/DropboxAdd.h"

namespace tarvel::app {

UrlRouter::UrlRouter(Hooks hooks) : hooks_(std::move(hooks)) {}

UrlRouter::Hooks UrlRouter::coreHooks(std::function<void()> bringWindowsFront) {
    return {OAuth::handleCallback, DropboxAdd::picked, std::move(bringWindowsFront)};
}

size_t UrlRouter::handleURLs(const std::vector<std::string>& urls) {
    size_t taken = 0;
    for (const auto& url : urls) {
        if (hooks_.signInCallback(url)) {
            ++taken;
            continue;
        }
        if (!pending_) continue;
        if (auto ids = hooks_.picked(url, pending_->state)) {
            auto completion = std::move(pending_->completion);
            pending_.reset();
            ++taken;
            if (completion) completion(std::move(*ids));
        }
    }
    if (taken > 0 && hooks_.bringWindowsFront) hooks_.bringWindowsFront();
    return taken;
}

}  // namespace tarvel::app
