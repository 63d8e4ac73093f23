#include "Tarveldrive/Model/Shell/QuitFlow.h"

namespace tarvel::app {

QuitFlow::QuitFlow(Program& program) : program_(program) {}

bool QuitFlow::questioned(bool systemQuit) const {
    return !systemQuit && !quitConfirmed_ && program_.statusItemMade();
}

Task<QuitFlow::Reply> QuitFlow::shouldTerminate(bool systemQuit) {
    if (!program_.launched()) co_return Reply::now;
    if (!program_.isMounted()) {
        program_.storeQuitStarted();
        co_return Reply::now;
    }
    if (quitting_) co_return Reply::later;
    if (questioned(systemQuit)) {
        co_await program_.refreshUnsavedEdits();
        // Another request may have settled it during the rescan.
        if (quitting_) co_return Reply::later;
        if (questioned(systemQuit) && program_.workToFinish()) {
            program_.askQuit();
            co_return Reply::cancel;
        }
    }
    co_return goAhead();
}

QuitFlow::Reply QuitFlow::goAhead() {
    quitting_ = true;
    program_.storeQuitStarted();
    program_.setKeepUnmounted(true);
    program_.closePalette();
    program_.showQuitting();
    program_.unmountForced([this] { answer(); });
    program_.after(kQuitLimit, [this] { answer(); });
    return Reply::later;
}

void QuitFlow::answer() {
    if (answered_) return;
    answered_ = true;
    program_.terminate();
}

}  // namespace tarvel::app
