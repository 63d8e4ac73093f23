#include "Tarveldrive/Model/Connect/AddFromRun.h"

#include "Tarveldrive/Model/Onboarding/ReadableError.h"
#include "UploadEngine/UploadEngine.h"

namespace tarvel::app::AddFrom {

namespace {

int64_t startCount = 0;
int64_t finishCount = 0;

std::string providerName(CloudProvider provider) {
    switch (provider) {
        case CloudProvider::google: return "google";
        case CloudProvider::dropbox: return "dropbox";
        case CloudProvider::sftp: return "sftp";
    }
    return {};
}

}  // namespace

int64_t starts() { return startCount; }
int64_t finishes() { return finishCount; }

Task<void> run(AddFromPorts ports, AddFromRequest request) {
    const std::string word = providerWord(request.provider);
    bool needsApproval = false;
    if (request.provider == CloudProvider::dropbox && request.fullAccess) {
        auto look = [full = request.fullAccess, email = request.cloudEmail] {
            return DropboxPick::keepApprovalOf(*full, email);
        };
        needsApproval = !(co_await ports.background->run(look));
    }
    const std::vector<std::string> notes = runNotes(request.provider, needsApproval, request.encrypted);

    const std::string key = noticeHiddenKey(word);
    if (auto shown = notice(word, request.displayName, notes, ports.defaults->boolean(key))) {
        AddFromProgram::Answer answer = ports.program->askNotice(*shown);
        // Cancelling never stores the choice.
        if (!answer.proceed) co_return;
        if (answer.hideNext) ports.defaults->set(key, true);
    }
    ++startCount;

    std::optional<Outcome> outcome;
    std::exception_ptr failure;
    try {
        outcome = co_await request.flow();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (!isCancellation(failure)) ports.program->showError("nothing was added", readable(failure));
        co_return;
    }
    if (!outcome) co_return;

    ports.program->postSignal();
    ++finishCount;
    ports.program->track("files_added_from_cloud", {{"provider", providerName(request.provider)},
                                                    {"count", outcome->moved},
                                                    {"skipped", static_cast<int64_t>(outcome->notes.size())}});
    ports.program->showSummary(summary(outcome->moved, outcome->already, outcome->notes, request.displayName));
}

}  // namespace tarvel::app::AddFrom
