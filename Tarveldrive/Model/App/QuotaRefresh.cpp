// Each connected cloud's storage, fetched one cloud at a time and published for
// the file system.
#include "Tarveldrive/Model/App/AppModel.h"

#include "CloudAccess/DriveError.h"
#include "Tarveldrive/Model/Runtime/AppLog.h"

namespace tarvel::app {

Task<void> AppModel::refreshQuotas(bool force) {
    if (!force && lastQuota_ && now() - *lastQuota_ <= std::chrono::seconds(60)) co_return;
    if (offline.get()) co_return;
    lastQuota_ = now();
    for (const auto& c : connectedClouds()) {
        std::shared_ptr<CloudAccount> account = c->account();
        if (!account) continue;
        enum class Outcome { ok, signedOut, failed };
        struct Answer {
            Outcome outcome = Outcome::failed;
            std::optional<DriveAbout> about;
            std::optional<KeyChange> keyChange;
        };
        auto work = [account, stop = parts_.background->stopping()] {
            Answer answer;
            try {
                answer.about = account->about(stop);
                answer.outcome = Outcome::ok;
            } catch (const DriveError& e) {
                answer.outcome = e.kind() == DriveError::Kind::signedOut ? Outcome::signedOut : Outcome::failed;
            } catch (...) {
            }
            if (answer.outcome != Outcome::signedOut) return answer;
            // A server that showed another key than the one trusted: both keys, for
            // the user to compare.
            try {
                std::optional<SFTPError> refusal = account->serverRefusal();
                if (refusal && refusal->kind() == SFTPError::Kind::hostKeyChanged) {
                    std::optional<SFTPLogin> login = account->storedLogin();
                    answer.keyChange = KeyChange{login ? login->hostKey : std::string(), refusal->text()};
                }
            } catch (...) {
            }
            return answer;
        };
        Answer answer = co_await parts_.background->run(work);
        if (answer.outcome == Outcome::ok) {
            c->about.set(answer.about);
            c->signedOut.set(false);
            c->keyChange.set(std::nullopt);
            if (!c->email.get() || c->email.get()->empty()) c->email.set(answer.about->email);
        } else if (answer.outcome == Outcome::signedOut) {
            c->signedOut.set(true);
            c->keyChange.set(answer.keyChange);
        }
    }
    noteTroubles();
    std::vector<DriveAbout> published;
    for (const auto& c : connectedClouds())
        if (!c->signedOut.get()) published.push_back(c->about.get().value_or(DriveAbout{}));
    try {
        parts_.settings->setQuotas(published);
    } catch (const std::exception& e) {
        appLog().error("could not publish the storage figures: {}", pub(std::string(e.what())));
    }
}

}  // namespace tarvel::app
