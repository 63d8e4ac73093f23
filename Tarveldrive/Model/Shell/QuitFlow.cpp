#include "Tarveldrive/Model/Shell/QuitFlow.h"

namespace tarvel::app {

QuitFlow::QuitFlow(Hooks hooks) : hooks_(std::move(hooks)) {}

QuitFlow::Reply QuitFlow::shouldTerminate(bool systemQuit) {
    if (!hooks_.launched()) return Reply::now;
    if (!hooks_.isMounted()) {
        hooks_.storeQuitStarted();
        return Reply::now;
    }
    if (quitting_) return Reply::later;
    if (!systemQuit && !quitConfirmed_ && hooks_.statusItemMade() && hooks_.workPending()) {
        hooks_.askQuit();
        return Reply::cancel;
    }
    quitting_ = true;
    hooks_.storeQuitStarted();
    hooks_.setKeepUnmounted(true);
    hooks_.closePalette();
    hooks_.showQuitting();
    hooks_.unmountForced([this] { answer(); });
    hooks_.after(kQuitLimit, [this] { answer(); });
    return Reply::later;
}

void QuitFlow::answer() {
    if (answered_) return;
    answered_ = true;
    hooks_.terminate();
}

}  // namespace tarvel::app
